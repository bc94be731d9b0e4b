// The data port and address read from EPSV and PASV replies, as servers
// word them.
#include "ftp/passive_reply.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace {

struct EpsvCase {
  const char* reply;
  bool read;
  // Compared only when read is true; the refused rows just carry 0.
  unsigned port;
};

// The delimiter may be any character but a digit, and must be the same all four times, with the
// closing parenthesis after it. A group that does not fit is skipped and the search goes on, which
// is how 3000 is found behind (1|||2|). Ports outside 1 to 65535 are refused.
TEST(PassiveReply, EpsvPortInTheFormsServersSend) {
  const EpsvCase cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)\r\n", true, 6446},
      {"229 EXTENDED PASSIVE MODE ENTERED (!!!65535!)\r\n", true, 65535},
      {"229 Entering Passive Mode (|||40001|).\r\n", true, 40001},
      {"229 ok (1|||2|) (|||3000|)\r\n", true, 3000},  // a digit cannot delimit
      {"229 Entering Extended Passive Mode (|||65536|)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|||0|)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (||6446|)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|||6446!)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|||6446|\r\n", false, 0},
      {"229 Entering Extended Passive Mode\r\n", false, 0},
      {"229 (|||", false, 0},
  };
  for (const EpsvCase& c : cases) {
    SCOPED_TRACE(c.reply);
    std::uint16_t port = 0;
    EXPECT_EQ(parseEpsvPort(c.reply, port), c.read);
    if (c.read) {
      EXPECT_EQ(port, c.port);
    }
  }
}

struct PasvCase {
  const char* reply;
  bool read;
  const char* address;
  unsigned port;
};

// Six numbers of at most 255 are needed, and the port is the fifth times 256 plus the sixth:
// 156,64 gives 39936 + 64 = 40000. A port of 0 is refused.
TEST(PassiveReply, PasvAddressAndPortWithAndWithoutParentheses) {
  const PasvCase cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,156,64).\r\n", true, "127.0.0.1", 40000},
      {"227 Entering Passive Mode 10,1,2,3,0,21\r\n", true, "10.1.2.3", 21},
      {"227 =192,168,0,254,255,255\r\n", true, "192.168.0.254", 65535},
      {"227 Entering Passive Mode (127,0,0,1,256,1)\r\n", false, "", 0},
      {"227 Entering Passive Mode (127,0,0,1,156)\r\n", false, "", 0},
      {"227 Entering Passive Mode (127,0,0,1,0,0)\r\n", false, "", 0},
      {"227 Entering Passive Mode\r\n", false, "", 0},
  };
  for (const PasvCase& c : cases) {
    SCOPED_TRACE(c.reply);
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(parsePasvTarget(c.reply, address, port), c.read);
    // After a refusal, nothing is asked of the address and port.
    if (!c.read) continue;
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, text, sizeof text);
    EXPECT_EQ(std::string(text), c.address);
    EXPECT_EQ(port, c.port);
  }
}

}  // namespace
