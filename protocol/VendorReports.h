#pragma once
// The reports a controller in application mode takes and sends: version
// requests and their answers, and the switch requests. Requests are laid out
// report ID first and built zero-filled; answers are the 64 data bytes of an
// input report.
#include <array>
#include <cstdint>
#include <optional>

#include "family/ControllerTable.h"
#include "wire/Field.h"

namespace zarvo {

namespace vendor {
inline constexpr std::uint8_t kVersionRequest = 0x21;  // PadVersionRequest, AppVersionRequest
inline constexpr std::uint8_t kUfwSwitch = 0x50;       // UfwSwitchRequest
inline constexpr std::uint8_t kLoaderSwitch = 0x51;    // LoaderSwitchRequest
inline constexpr std::uint8_t kVersionPoll = 0x1D;     // VersionPoll
inline constexpr std::uint8_t kAsk = 0x01;             // argument of AppVersionRequest and VersionPoll
inline constexpr std::uint8_t kSwitch = 0x00;          // argument of LoaderSwitchRequest
}  // namespace vendor

// Report 0x01 of a KindA controller: PadVersionRequest, UfwSwitchRequest.
struct PadRequest {
  using reportId = FixedField<0, 1, 0x01>;
  using signature = FixedField<1, 1, 0x66>;
  using direction = FixedField<2, 1, 0xAA>;  // host to controller
  using zero = FixedField<3, 1, 0x00>;
  using request = LeField<4, 1>;
  using rest = BytesField<5, 59>;
  static constexpr std::size_t kSize = 64;
};

// What a KindA controller sends back: the version answer, and the
// acknowledgement of a switch request.
struct PadAnswer {
  using signature = FixedField<0, 1, 0x66>;
  using direction = FixedField<1, 1, 0xA5>;  // controller to host
  // The product ID of the controller's UFW loader, high byte first: an answer
  // that names another product carries no version for this tool.
  using productId = Fixed<Be16Field<2>, ControllerOf(DeviceKind::U).productId>;
  using request = LeField<4, 1>;  // not examined
  using version = LeField<5, 2>;
  using rest = BytesField<7, 57>;
  static constexpr std::size_t kSize = 64;
};

// Report 0x81 of a KindB, KindE or KindF controller: AppVersionRequest,
// LoaderSwitchRequest.
struct AppRequest {
  using reportId = FixedField<0, 1, 0x81>;
  using marker = FixedField<1, 1, 0x05>;
  using zero = FixedField<2, 1, 0x00>;
  using request = LeField<3, 1>;
  using argument = LeField<4, 1>;  // vendor::kAsk or vendor::kSwitch
  using rest = BytesField<5, 59>;
  static constexpr std::size_t kSize = 64;
};

// A KindB, KindE or KindF controller's version answer.
struct AppAnswer {
  using echo = LeField<0, 1>;  // not examined
  using version = LeField<1, 2>;
  using beta = LeField<3, 1>;  // 0: none
  using rest = BytesField<4, 60>;
  static constexpr std::size_t kSize = 64;
};

// VersionPoll: the shape of an application request under report ID 0x00, so
// that it travels like a command frame's header (65 bytes, whatever identity
// is queried). Only these bytes are handed to the channel; the rest of the
// report goes out as the shared report buffer holds it.
struct VersionPollReport {
  using reportId = FixedField<0, 1, 0x00>;
  using marker = AppRequest::marker;
  using zero = AppRequest::zero;
  using request = Fixed<AppRequest::request, vendor::kVersionPoll>;
  using argument = Fixed<AppRequest::argument, vendor::kAsk>;
  using zeros = BytesField<5, 2>;
  static constexpr std::size_t kSize = 7;
  static constexpr std::size_t kReportSize = 65;  // on the wire
};

namespace vendor_layout_checks {
static_assert(Tiles<PadRequest::kSize, PadRequest::reportId, PadRequest::signature, PadRequest::direction,
                    PadRequest::zero, PadRequest::request, PadRequest::rest>);
static_assert(Tiles<PadAnswer::kSize, PadAnswer::signature, PadAnswer::direction, PadAnswer::productId,
                    PadAnswer::request, PadAnswer::version, PadAnswer::rest>);
static_assert(Tiles<AppRequest::kSize, AppRequest::reportId, AppRequest::marker, AppRequest::zero,
                    AppRequest::request, AppRequest::argument, AppRequest::rest>);
static_assert(Tiles<AppAnswer::kSize, AppAnswer::echo, AppAnswer::version, AppAnswer::beta, AppAnswer::rest>);
static_assert(Tiles<VersionPollReport::kSize, VersionPollReport::reportId, VersionPollReport::marker, VersionPollReport::zero,
                    VersionPollReport::request, VersionPollReport::argument, VersionPollReport::zeros>);
}  // namespace vendor_layout_checks

// Requests, report ID first, zero-filled.
std::array<std::uint8_t, PadRequest::kSize> EncodePadRequest(std::uint8_t request);
std::array<std::uint8_t, AppRequest::kSize> EncodeAppRequest(std::uint8_t request, std::uint8_t argument);
std::array<std::uint8_t, VersionPollReport::kSize> EncodeVersionPoll();

// A controller's reading of a report it received, report ID first: nullopt
// unless the report has the request's size and fixed bytes.
std::optional<std::uint8_t> DecodePadRequest(ByteSpan report);
struct AppRequestFields {
  std::uint8_t request;
  std::uint8_t argument;
};
std::optional<AppRequestFields> DecodeAppRequest(ByteSpan report);
bool IsVersionPoll(ByteSpan report);

}  // namespace zarvo
