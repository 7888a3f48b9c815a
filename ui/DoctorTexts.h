#pragma once
// The doctor's blocking findings as the window tells them, in the user's
// language. The findings themselves are English (the command line and its
// JSON keep them so): each check has its sentence here, with the device it
// is about, and a fix that is a command is shown as the command.
#include <string>
#include <vector>

#include "hid/Doctor.h"

namespace zarvo {

// The box's text: a sentence and its fix for each finding.
std::string BlockingFindingsText(const std::vector<DoctorFinding>& findings);
// The findings as the doctor wrote them, for the box's details.
std::string FindingsAsFound(const std::vector<DoctorFinding>& findings);

}  // namespace zarvo
