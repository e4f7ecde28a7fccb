#pragma once
// The program's own constants.

namespace tavrune {

inline constexpr const char* APP_NAME = "Tavrune Desktop";
inline constexpr const char* VERSION = "1.0.0";
// "3.5" is the protocol generation shared with the mobile client.
inline constexpr const char* USER_AGENT = "Tavrune/3.5";

}  // namespace tavrune
