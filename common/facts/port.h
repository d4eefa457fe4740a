// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The TCP port the pupils' program proposes and the server and the teacher's window listen
// on unless told otherwise. Standard library only; scripts read the number from this line.
namespace companys::facts {

inline constexpr int kDefaultPort = 9923;

}  // namespace companys::facts
