#pragma once
// Hex digits by value: upper case as frames are written in logs and shown in the grid,
// lower case for JSON's \u escapes.

namespace tavik {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

} // namespace tavik
