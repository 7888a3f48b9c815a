#pragma once
// How each identity is updated: one row per row of the identity table. The
// dialog, the version query, the pre-flight check and the command line read
// this table instead of asking the identity flags one by one.
#include <array>
#include <cstdint>
#include <optional>

#include "hid/Identity.h"

namespace zarvo {

// How the controller's version is read.
enum class VersionRead {
  PadRequest,   // PadVersionRequest, answer 0x66 0xA5 (KindA)
  AppRequest,   // AppVersionRequest, first report (KindB, KindE, KindF)
  LoaderQuery,  // ReadInfo and ReadMemory (the standard loader)
  None,         // the UFW loader is not asked
};

// What "Update" does.
enum class UpdateAction {
  UfwSwitch,                      // asks into the UFW loader; its arrival runs the block update
  LoaderSwitch,                   // asks into the standard loader; its arrival runs the chunked update
  HandEntry,                      // the user enters the loader by hand (text 14)
  ChunkedUpdate,                  // the chunked update, with the product code of the version query
  ChunkedUpdateWithProductCode,  // the chunked update, reading the product code itself
  BlockUpdate,                    // the block update into the UFW loader
};

enum class ImageKind { Ufw, Loader };

// What makes an arrival of this identity continue a run by itself.
enum class ArrivalContinues {
  Never,
  AfterAppQuery,   // autoUpdateOnLoader is set (the controller was last seen in application mode)
  AfterUfwSwitch,  // ufwSwitchRequested is set
};

struct UpdatePlanRow {
  DeviceKind kind;
  VersionRead versionRead;
  UpdateAction action;
  ImageKind imageKind;
  // The product code that this controller's loader usually reports after the
  // switch. Only usually: some report another (a KindE's loader may report
  // 0x4105, or come back as a KindC), so an image for another code is asked
  // about, not refused; the loader's own code decides after the switch.
  std::optional<std::uint32_t> usualLoaderCode;
  ArrivalContinues arrival;
  // The product code assumed for a loader of this identity that continues a
  // run: a KindC that comes back after a KindB is that controller's loader.
  std::optional<std::uint32_t> assumedProductCodeOnArrival;
};

// The other product code a standard loader may report, whatever it came from.
inline constexpr std::uint32_t kOtherLoaderProductCode = 0x4108;

inline constexpr std::array<UpdatePlanRow, 8> kUpdatePlan{{
    {DeviceKind::A, VersionRead::PadRequest, UpdateAction::UfwSwitch, ImageKind::Ufw, std::nullopt,
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::B, VersionRead::AppRequest, UpdateAction::HandEntry, ImageKind::Loader, 0x4102,
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::C, VersionRead::LoaderQuery, UpdateAction::ChunkedUpdate, ImageKind::Loader, std::nullopt,
     ArrivalContinues::AfterAppQuery, 0x4102},
    {DeviceKind::D, VersionRead::LoaderQuery, UpdateAction::ChunkedUpdate, ImageKind::Loader, std::nullopt,
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::E, VersionRead::AppRequest, UpdateAction::LoaderSwitch, ImageKind::Loader, 0x4104,
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::F, VersionRead::AppRequest, UpdateAction::LoaderSwitch, ImageKind::Loader, 0x4105,
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::G, VersionRead::LoaderQuery, UpdateAction::ChunkedUpdateWithProductCode, ImageKind::Loader,
     std::nullopt, ArrivalContinues::AfterAppQuery, std::nullopt},
    {DeviceKind::U, VersionRead::None, UpdateAction::BlockUpdate, ImageKind::Ufw, std::nullopt,
     ArrivalContinues::AfterUfwSwitch, std::nullopt},
}};

const UpdatePlanRow& PlanOf(DeviceKind kind);

// The controller leaves the bus and comes back in a loader before the update.
inline bool SwitchesFirst(const UpdatePlanRow& row) {
  return row.action == UpdateAction::UfwSwitch || row.action == UpdateAction::LoaderSwitch ||
         row.action == UpdateAction::HandEntry;
}

}  // namespace zarvo
