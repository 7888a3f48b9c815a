#pragma once
// The USB identities the tool knows, and the DeviceKind flags that discovery sets.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvo {

enum class DeviceKind { A, B, C, D, E, F, G, U };
enum class DeviceMode { Application, Loader, UfwLoader };

struct IdentityRow {
  DeviceKind kind;
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::string_view name;  // "KindA" ...
  DeviceMode mode;
};

inline constexpr std::array<IdentityRow, 8> kIdentityTable{{
    {DeviceKind::A, 0x7A01, 0x4101, "KindA", DeviceMode::Application},
    {DeviceKind::B, 0x7A02, 0x4102, "KindB", DeviceMode::Application},
    {DeviceKind::C, 0x7A03, 0x4102, "KindC", DeviceMode::Loader},
    {DeviceKind::D, 0x7A03, 0x4103, "KindD", DeviceMode::Loader},
    {DeviceKind::E, 0x7A04, 0x4104, "KindE", DeviceMode::Application},
    {DeviceKind::F, 0x7A04, 0x4105, "KindF", DeviceMode::Application},
    {DeviceKind::G, 0x7A04, 0x4106, "KindG", DeviceMode::Loader},
    {DeviceKind::U, 0x7A05, 0x4107, "KindU", DeviceMode::UfwLoader},
}};

// Both IDs must be equal; rows that share one ID do not match each other.
std::optional<DeviceKind> MatchIdentity(std::uint16_t vendorId, std::uint16_t productId);
const IdentityRow& IdentityOf(DeviceKind kind);
// Accepts "KindC" and "C" (any case).
std::optional<DeviceKind> ParseDeviceKind(std::string_view text);
std::string_view ModeName(DeviceMode mode);

// One int per row, 0 or 1. A successful discovery sets exactly one; a failed
// one changes none, so they keep describing the device found last.
struct DeviceKindFlags {
  std::atomic<int> KindA{0}, KindB{0}, KindC{0}, KindD{0}, KindE{0}, KindF{0}, KindG{0}, KindU{0};

  std::atomic<int>& Flag(DeviceKind kind);
  int Get(DeviceKind kind) const { return const_cast<DeviceKindFlags*>(this)->Flag(kind).load(); }
  void SetOnly(DeviceKind kind);
  std::optional<DeviceKind> Current() const;
};

}  // namespace zarvo
