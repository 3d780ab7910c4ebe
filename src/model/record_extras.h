// Field helpers and codecs that several record families share, on top of the record engine:
// - `finite_number<"Rec.key">(field)`: a required floating-point field that refuses to write NaN or an
//   infinity, since the writer would put null there and the record could not be read back;
// - `finite_or_absent(field)`: an optional floating-point field that leaves its key out when it holds no
//   value or a non-finite one (so it reads back as none);
// - `Codec<float>`: a 32-bit float, written in its own shortest form ("0.95", not "0.949999988079071"),
//   null when not finite;
// - `OrderedMap<T>`: a map from text keys that keeps its keys in reading order and writes them back in
//   that order (a tool's own sections are not re-sorted by an edit).
#pragma once

#include "core/error.h"
#include "model/record.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellmar::model {

// A string literal usable as a template argument: finite_number<"QuotaTier.utilization">(...).
template <std::size_t N>
struct FieldLabel {
  char text[N];
  constexpr FieldLabel(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT(google-explicit-constructor)
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// Fails a write whose number cannot be written as JSON.
[[noreturn]] void throw_non_finite(std::string_view label, double value);

template <FieldLabel Label, auto Member>
field<Member> finite_number(field<Member> f)
  requires std::same_as<typename field<Member>::M, double>
{
  using R = typename field<Member>::R;
  f.encode = [](const void* r) -> json::value {
    double d = static_cast<const R*>(r)->*Member;
    if (!std::isfinite(d)) throw_non_finite(Label.view(), d);
    return json::value(d);
  };
  return f;
}

template <auto Member>
field<Member> finite_or_absent(field<Member> f)
  requires std::same_as<typename field<Member>::M, std::optional<double>>
{
  using R = typename field<Member>::R;
  f.skip = [](const void* r) {
    const std::optional<double>& d = static_cast<const R*>(r)->*Member;
    return !d || !std::isfinite(*d);
  };
  return f;
}

template <>
struct Codec<float> {
  static void decode(const json::value& v, Ctx& ctx, float& out);
  static json::value encode(float in);
};

// Keys in the order first read; a key read twice keeps its first place and its last value.
template <class T>
struct OrderedMap {
  std::vector<std::pair<std::string, T>> entries;

  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }
  const T* find(std::string_view key) const {
    for (const auto& [k, v] : entries) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  // Sets a key's value, keeping its place when it exists and appending it otherwise.
  T& set(std::string_view key, T value) {
    for (auto& [k, v] : entries) {
      if (k == key) return v = std::move(value);
    }
    return entries.emplace_back(std::string(key), std::move(value)).second;
  }
  bool operator==(const OrderedMap&) const = default;
};

template <class T>
struct Codec<OrderedMap<T>> {
  static void decode(const json::value& v, Ctx& ctx, OrderedMap<T>& out) {
    // A value tree has already folded a repeated key into its first place with its last value.
    const json::object& o = detail::expect_object(v, ctx, "a map");
    out.entries.reserve(o.size());
    for (const auto& kv : o) {
      Ctx::Step step(ctx, kv.key());
      T value{};
      Codec<T>::decode(kv.value(), ctx, value);
      out.entries.emplace_back(std::string(kv.key()), std::move(value));
    }
  }
  static json::value encode(const OrderedMap<T>& in) {
    json::object o;
    o.reserve(in.entries.size());
    for (const auto& [k, e] : in.entries) o.insert_or_assign(k, Codec<T>::encode(e));
    return o;
  }
};

}  // namespace vellmar::model
