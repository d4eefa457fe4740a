// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether this build runs under AddressSanitizer, whose own memory makes resident-set
// bounds meaningless; tests skip such bounds there.

namespace companys::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace companys::test
