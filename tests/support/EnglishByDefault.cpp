// The tests read our texts in English whatever the locale of whoever runs
// them, under ctest or by hand: the language rule reads LANGUAGE first. A
// test of another language sets its own (support/LocaleScope.h).
#include "support/LocaleScope.h"

namespace zarvo {
namespace {

const bool kEnglish = [] { return setenv("LANGUAGE", "en_US", 1) == 0; }();

}  // namespace
}  // namespace zarvo
