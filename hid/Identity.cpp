/*
 * Maps USB ID pairs and text to a DeviceKind through kIdentityTable, and keeps the kind found last
 * as one atomic flag per row, which SetOnly writes and Current reads back.
 */
#include "hid/Identity.h"

#include <cctype>

namespace zarvo {

std::optional<DeviceKind> MatchIdentity(std::uint16_t vendorId, std::uint16_t productId) {
  // Product ID 0x4102 alone is ambiguous: with vendor 0x7A02 it gives B, with 0x7A03 it gives C.
  for (const auto& row : kIdentityTable)
    if (row.vendorId == vendorId && row.productId == productId) return row.kind;
  return std::nullopt;
}

// The kind is the row index (A is 0, U is 7), so the table must keep the enum's order.
const IdentityRow& IdentityOf(DeviceKind kind) { return kIdentityTable[static_cast<std::size_t>(kind)]; }

std::optional<DeviceKind> ParseDeviceKind(std::string_view text) {
  if (text.size() == 5 && (text.substr(0, 4) == "Kind" || text.substr(0, 4) == "kind")) text.remove_prefix(4);
  if (text.size() != 1) return std::nullopt;
  // toupper is undefined for negative values, hence the unsigned char cast.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // Names end in their letter, so "c" becomes 'C' and finds "KindC".
  for (const auto& row : kIdentityTable)
    if (row.name.back() == letter) return row.kind;
  return std::nullopt;
}

std::string_view ModeName(DeviceMode mode) {
  switch (mode) {
    case DeviceMode::Application: return "application";
    case DeviceMode::Loader: return "loader";
    case DeviceMode::UfwLoader: return "UFW loader";
  }
  return "";
}

std::atomic<int>& DeviceKindFlags::Flag(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::A: return KindA;
    case DeviceKind::B: return KindB;
    case DeviceKind::C: return KindC;
    case DeviceKind::D: return KindD;
    case DeviceKind::E: return KindE;
    case DeviceKind::F: return KindF;
    case DeviceKind::G: return KindG;
    case DeviceKind::U: return KindU;
  }
  return KindU;
}

void DeviceKindFlags::SetOnly(DeviceKind kind) {
  // Row by row, so a worker reading the flag of the identity found again
  // never sees it cleared for a moment.
  for (const auto& row : kIdentityTable) Flag(row.kind) = row.kind == kind ? 1 : 0;
}

// Empty until the first SetOnly, since the flags start at 0.
std::optional<DeviceKind> DeviceKindFlags::Current() const {
  for (const auto& row : kIdentityTable)
    if (Get(row.kind)) return row.kind;
  return std::nullopt;
}

}  // namespace zarvo
