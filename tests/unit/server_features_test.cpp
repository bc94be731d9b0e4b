// FEAT replies as real servers send them, read into the features record;
// and what the session sends after each (OPTS UTF8 ON, OPTS MLST, SYST)
// under each Listing mode.
#include <string>

#include <gtest/gtest.h>

#include "ftp/server_features.h"
#include "unit/client_fixture.h"

namespace {

using fixture::ClientFixture;

struct FeatRow {
  const char* name;
  const char* reply;
  bool received, mlst, utf8, authTls, epsv, pasv;
  const char* facts;
};

const FeatRow featRows[] = {
    // pyftpdlib 1.5: lower-case optional facts, UTF8 last.
    {"pyftpdlib",
     "211-Features supported:\r\n EPRT\r\n EPSV\r\n MDTM\r\n MFMT\r\n"
     " MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;\r\n"
     " REST STREAM\r\n SIZE\r\n TVFS\r\n UTF8\r\n211 End FEAT.\r\n",
     true, true, true, false, true, false, "type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;"},
    // proftpd 1.3.8: MLST among many, UTF8 at the end, no TLS module loaded.
    {"proftpd",
     "211-Features:\r\n CLNT\r\n CSID\r\n EPRT\r\n EPSV\r\n HOST\r\n LANG C.UTF-8*\r\n MDTM\r\n"
     " MFF modify;UNIX.group;UNIX.mode;\r\n MFMT\r\n"
     " MLST modify*;perm*;size*;type*;unique*;UNIX.group*;UNIX.groupname*;UNIX.mode*;UNIX.owner*;UNIX.ownername*;\r\n"
     " RANG STREAM\r\n REST STREAM\r\n SIZE\r\n TVFS\r\n UTF8\r\n211 End\r\n",
     true, true, true, false, true, false,
     "modify*;perm*;size*;type*;unique*;UNIX.group*;UNIX.groupname*;UNIX.mode*;UNIX.owner*;UNIX.ownername*;"},
    // pure-ftpd 1.0.50: no perm fact, AUTH TLS offered, PASV and EPSV both.
    {"pure-ftpd",
     "211-Extensions supported:\r\n UTF8\r\n EPRT\r\n IDLE\r\n MDTM\r\n SIZE\r\n MFMT\r\n REST STREAM\r\n"
     " MLST type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;unique*;\r\n MLSD\r\n PRET\r\n"
     " AUTH TLS\r\n PBSZ\r\n PROT\r\n TVFS\r\n ESTA\r\n PASV\r\n EPSV\r\n ESTP\r\n211 End.\r\n",
     true, true, true, true, true, true, "type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;unique*;"},
    // vsftpd 3.0 with TLS on: no MLST, no UTF8 unless utf8_filesystem.
    {"vsftpd",
     "211-Features:\r\n AUTH TLS\r\n EPRT\r\n EPSV\r\n MDTM\r\n PASV\r\n PBSZ\r\n PROT\r\n REST STREAM\r\n"
     " SIZE\r\n TVFS\r\n211 End\r\n",
     true, false, false, true, true, true, ""},
    // A Windows server: several AUTH mechanisms in one line, upper case end.
    {"windows",
     "211-Extended features supported:\r\n LANG EN*\r\n UTF8\r\n AUTH TLS;TLS-C;SSL;TLS-P;\r\n PBSZ\r\n"
     " PROT C;P;\r\n CCC\r\n HOST\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n211 END\r\n",
     true, false, true, true, false, false, ""},
    // Each line led by "211-" instead of a blank; MLST with no facts named.
    {"dashed lines", "211-Features\r\n211-MLST\r\n211-utf8\r\n211 end\r\n", true, true, true, false, false, false,
     ""},
    // As the reply reader holds it: upper case throughout.
    {"upper case", "211-FEATURES:\r\n MLST TYPE*;SIZE*;\r\n EPSV\r\n211 END\r\n", true, true, false, false, true,
     false, "TYPE*;SIZE*;"},
    // No features at all, in one line.
    {"one line", "211 No features\r\n", true, false, false, false, false, false, ""},
    // A name that only starts like a feature is no feature; AUTH SSL is no TLS.
    {"near misses", "211-x\r\n MLSTX\r\n UTF8X\r\n AUTH SSL\r\n EPSVALL\r\n211 end\r\n", true, false, false, false,
     false, false, ""},
    // Refused: nothing known, whatever the text says.
    {"refused 500", "500 'FEAT': command not understood\r\n", false, false, false, false, false, false, ""},
    {"refused 502", "502 Command not implemented: MLST UTF8\r\n", false, false, false, false, false, false, ""},
    {"empty", "", false, false, false, false, false, false, ""},
};

class FeatParse : public ::testing::TestWithParam<FeatRow> {};

TEST_P(FeatParse, ReadsEveryFeatureTheReplyNames) {
  const FeatRow& row = GetParam();
  const ServerFeatures f = parseFeatures(row.reply);
  EXPECT_EQ(f.received, row.received);
  EXPECT_EQ(f.mlst, row.mlst);
  EXPECT_EQ(f.utf8, row.utf8);
  EXPECT_EQ(f.authTls, row.authTls);
  EXPECT_EQ(f.epsv, row.epsv);
  EXPECT_EQ(f.pasv, row.pasv);
  EXPECT_EQ(f.mlstFacts, row.facts);
}

INSTANTIATE_TEST_SUITE_P(Replies, FeatParse, ::testing::ValuesIn(featRows),
                         [](const ::testing::TestParamInfo<FeatRow>& p) {
                           std::string name = p.param.name;
                           for (char& c : name)
                             if (c == ' ' || c == '-') c = '_';
                           return name;
                         });

struct AfterFeat {
  const char* name;
  ListingMode mode;
  int code;
  const char* reply;  // as the reader holds it: upper case
  // What is sent after the FEAT reply, then after a 200 to each OPTS.
  const char* sent[4];
  bool mlsd;
};

const AfterFeat afterFeatRows[] = {
    {"utf8 and mlst", ListingMode::Auto, 211, "211-F\r\n MLST TYPE*;SIZE*;\r\n UTF8\r\n211 END\r\n",
     {"OPTS UTF8 ON\r\n", "OPTS MLST type;size;modify;perm;unique;\r\n", "MLST /\r\n", "SYST\r\n"}, true},
    // MLST without a fact list: the facts cannot be chosen; the root's are asked for all the same.
    {"mlst without facts", ListingMode::Auto, 211, "211-F\r\n MLST\r\n211 END\r\n", {"MLST /\r\n", "SYST\r\n"},
     true},
    {"utf8 only", ListingMode::Auto, 211, "211-F\r\n UTF8\r\n EPSV\r\n211 END\r\n",
     {"OPTS UTF8 ON\r\n", "SYST\r\n"}, false},
    // LIST asked for: MLST offered but not used, so its facts are not chosen.
    {"list insisted", ListingMode::List, 211, "211-F\r\n MLST TYPE*;\r\n211 END\r\n", {"SYST\r\n"}, false},
    // MLSD asked for of a server that does not offer it: tried all the same.
    {"mlsd insisted", ListingMode::Mlsd, 502, "502 NO\r\n", {"SYST\r\n"}, true},
    {"feat refused", ListingMode::Auto, 500, "500 UNKNOWN COMMAND\r\n", {"SYST\r\n"}, false},
};

class FeatSession : public ClientFixture, public ::testing::WithParamInterface<AfterFeat> {};

TEST_P(FeatSession, SendsTheOptionsTheFeaturesCallFor) {
  const AfterFeat& row = GetParam();
  client->listing.policy().listing = row.mode;
  client->setState(AwaitFeat);
  std::snprintf(client->reply.replyText, sizeof client->reply.replyText, "%s", row.reply);
  int code = row.code;
  for (const char* expected : row.sent) {
    if (expected == nullptr) break;
    ASSERT_EQ(client->handleReply(code), 1);
    EXPECT_EQ(sent(), expected);
    std::snprintf(client->reply.replyText, sizeof client->reply.replyText, "200 OK\r\n");
    code = 200;
  }
  EXPECT_EQ(client->state(), AwaitSyst);
  EXPECT_EQ(client->listing.useMlsd, row.mlsd);
}

INSTANTIATE_TEST_SUITE_P(Modes, FeatSession, ::testing::ValuesIn(afterFeatRows),
                         [](const ::testing::TestParamInfo<AfterFeat>& p) {
                           std::string name = p.param.name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
