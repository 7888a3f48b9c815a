/*
 * Encodes the vendor reports for a controller and recognises them on the receiving side. The
 * encoders write constant fields and the given request or argument into a zeroed array; the
 * decoders check the same constants before they hand back the variable bytes, and return nullopt
 * on a mismatch. A version poll has no variable part, so its test gives a plain yes or no.
 */
#include "protocol/VendorReports.h"

#include <algorithm>

namespace zarvo {

std::array<std::uint8_t, PadRequest::kSize> EncodePadRequest(std::uint8_t request) {
  std::array<std::uint8_t, PadRequest::kSize> report{};
  PadRequest::reportId::Put(report);
  PadRequest::signature::Put(report);
  PadRequest::direction::Put(report);
  PadRequest::zero::Put(report);
  PadRequest::request::Put(report, request);
  return report;
}

std::array<std::uint8_t, AppRequest::kSize> EncodeAppRequest(std::uint8_t request, std::uint8_t argument) {
  std::array<std::uint8_t, AppRequest::kSize> report{};
  AppRequest::reportId::Put(report);
  AppRequest::marker::Put(report);
  AppRequest::zero::Put(report);
  AppRequest::request::Put(report, request);
  AppRequest::argument::Put(report, argument);
  return report;
}

std::array<std::uint8_t, VersionPollReport::kSize> EncodeVersionPoll() {
  std::array<std::uint8_t, VersionPollReport::kSize> report{};
  VersionPollReport::reportId::Put(report);
  VersionPollReport::marker::Put(report);
  VersionPollReport::zero::Put(report);
  VersionPollReport::request::Put(report);
  VersionPollReport::argument::Put(report);
  return report;
}

std::optional<std::uint8_t> DecodePadRequest(ByteSpan report) {
  // The exact length is tested first, so the fields are read from a full-length report. The
  // request byte itself is not checked and passes through with any value.
  if (report.size() != PadRequest::kSize || !PadRequest::reportId::Holds(report) ||
      !PadRequest::signature::Holds(report) || !PadRequest::direction::Holds(report) ||
      !PadRequest::zero::Holds(report))
    return std::nullopt;
  return PadRequest::request::Get(report);
}

std::optional<AppRequestFields> DecodeAppRequest(ByteSpan report) {
  if (report.size() != AppRequest::kSize || !AppRequest::reportId::Holds(report) ||
      !AppRequest::marker::Holds(report) || !AppRequest::zero::Holds(report))
    return std::nullopt;
  return AppRequestFields{AppRequest::request::Get(report), AppRequest::argument::Get(report)};
}

bool IsVersionPoll(ByteSpan report) {
  // This length is kReportSize, whereas EncodeVersionPoll returns kSize bytes: look at both
  // constants before changing either.
  if (report.size() != VersionPollReport::kReportSize) return false;
  const ByteSpan zeros = VersionPollReport::zeros::View(report);
  return VersionPollReport::reportId::Holds(report) && VersionPollReport::marker::Holds(report) &&
         VersionPollReport::zero::Holds(report) && VersionPollReport::request::Holds(report) &&
         VersionPollReport::argument::Holds(report) &&
         std::all_of(zeros.begin(), zeros.end(), [](std::uint8_t byte) { return byte == 0; });
}

}  // namespace zarvo
