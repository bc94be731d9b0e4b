// Reading the server's answer to EPSV (229) and PASV (227): where the data
// connection is to go. Servers word these replies freely around the numbers,
// so only the numbers' shape is relied on.
#pragma once
#include <cstdint>
#include <string_view>

// The port of "229 Entering Extended Passive Mode (|||6446|)"; any
// delimiter the server chose, as long as it is used throughout. False when
// the text holds no such group.
bool parseEpsvPort(std::string_view reply, std::uint16_t& port);

// The six numbers of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", with or
// without the parentheses. False when no group of six numbers 0-255 is there.
bool parsePasvTarget(std::string_view reply, std::uint32_t& addressNetOrder, std::uint16_t& port);
