#pragma once
// The doctor's blocking findings as the window tells them, in the user's
// language. The findings themselves are English (the command line and its
// JSON keep them so): each check has its sentence here, with the device it
// is about, and a fix that is a command is shown as the command.
#include <cstddef>
#include <string>
#include <vector>

#include "hid/Doctor.h"

namespace zarvo {

// The box's text: a sentence and its fix for each finding.
std::string BlockingFindingsText(const std::vector<DoctorFinding>& findings);
// One finding of any check, passed or not, as the command line shows it:
// controllers is how many the system sees.
std::string FindingText(const DoctorFinding& finding, std::size_t controllers);
// "Fix: …" for a finding that did not pass; empty for one that did.
std::string FindingFixText(const DoctorFinding& finding);
// The findings as the doctor wrote them, for the box's details.
std::string FindingsAsFound(const std::vector<DoctorFinding>& findings);

}  // namespace zarvo
