// Small integer helpers.
#pragma once
#include <concepts>
#include <cstdint>

// True when Value lies between the two bounds, both inclusive, in either order.
bool ComprisEntre(int32_t Value, int32_t Bound1, int32_t Bound2);
inline int32_t Max(int32_t A, int32_t B) {
  return A >= B ? A : B;
}
inline int64_t Max(int64_t A, int64_t B) {
  return A >= B ? A : B;
}
inline int32_t Min(int32_t A, int32_t B) {
  return A < B ? A : B;
}
inline int64_t Min(int64_t A, int64_t B) {
  return A < B ? A : B;
}
// long long where it is a type of its own beside int64_t, so that 5LL needs no cast.
template <typename T>
requires(std::same_as<T, long long> && !std::same_as<T, int64_t>) T Max(T A, T B) {
  return A >= B ? A : B;
}
template <typename T>
requires(std::same_as<T, long long> && !std::same_as<T, int64_t>) T Min(T A, T B) {
  return A < B ? A : B;
}
