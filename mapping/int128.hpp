#pragma once
// 128-bit integers, for exact products of 64-bit significands with small integers.

namespace greyloom {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

}  // namespace greyloom
