# Turns one gettext catalogue into a C++ table compiled into the core, so that
# every program carries its translations and needs no libintl at run time.
#   cmake -DPO=po/zh_CN.po -DOUT=Catalogue_zh_CN.cpp -DSYMBOL=kCatalogue_zh_CN -P PoToCpp.cmake
# A .po string is a C string literal already; its pieces go over verbatim.
# Untranslated and fuzzy entries are kept, marked, so that a test can name them.
#
# With -DFORMAT=js it writes the page's part instead: the translated messages
# that the page's scripts use (those found in a .js file), as a script that
# adds them to window.zarvoPageCatalogue under LANGUAGE (zh_CN). The .po's
# escapes are JavaScript's too.
cmake_minimum_required(VERSION 3.25)
file(READ "${PO}" content)
# CMake's lists split at ';' and group at brackets: hide them while the lines
# are walked.
string(REPLACE ";" "@SEMICOLON@" content "${content}")
string(REPLACE "[" "@OPEN@" content "${content}")
string(REPLACE "]" "@CLOSE@" content "${content}")
string(REPLACE "\r" "" content "${content}")
string(REPLACE "\n" ";" lines "${content};")

set(entries "")
# The fields of the entry being read; empty between entries.
macro(reset_entry)
  set(msgid "")
  set(msgstr "")
  set(part "")
  set(fuzzy false)
  set(obsolete false)
  set(fromScript false)
endmacro()
reset_entry()
if(FORMAT STREQUAL "js")
  set(joiner " + ")
else()
  set(joiner " ")
endif()

macro(flush)
  if(NOT part STREQUAL "" AND NOT obsolete AND NOT msgid STREQUAL "\"\"")
    if(NOT FORMAT STREQUAL "js")
      string(APPEND entries "    {${msgid}, ${msgstr}, ${fuzzy}},\n")
    elseif(fromScript AND NOT fuzzy AND NOT msgstr STREQUAL "\"\"")
      string(APPEND entries "  [${msgid}]: ${msgstr},\n")
    endif()
  endif()
  reset_entry()
endmacro()

foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    flush()
  elseif(line MATCHES "^#~")
    set(obsolete true)
  elseif(line MATCHES "^#,")
    if(line MATCHES "fuzzy")
      set(fuzzy true)
    endif()
  elseif(line MATCHES "^#:.*\\.js( |$)")
    set(fromScript true)
  elseif(line MATCHES "^#")
  elseif(line MATCHES "^msgid_plural|^msgstr@OPEN@|^msgctxt")
    message(FATAL_ERROR "${PO}: plural forms and contexts are not read: ${line}")
  elseif(line MATCHES "^msgid (\".*\")$")
    if(NOT part STREQUAL "")
      flush()
    endif()
    set(part msgid)
    set(msgid "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^msgstr (\".*\")$")
    set(part msgstr)
    set(msgstr "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^(\".*\")$")
    if(part STREQUAL "msgid")
      string(APPEND msgid "${joiner}${CMAKE_MATCH_1}")
    elseif(part STREQUAL "msgstr")
      string(APPEND msgstr "${joiner}${CMAKE_MATCH_1}")
    endif()
  else()
    message(FATAL_ERROR "${PO}: a line that is no part of an entry: ${line}")
  endif()
endforeach()
flush()

string(REPLACE "@SEMICOLON@" ";" entries "${entries}")
string(REPLACE "@OPEN@" "[" entries "${entries}")
string(REPLACE "@CLOSE@" "]" entries "${entries}")
get_filename_component(po_name "${PO}" NAME)
if(FORMAT STREQUAL "js")
  set(text "// Made from po/${po_name} at build time (cmake/PoToCpp.cmake); edit the .po file.
window.zarvoPageCatalogue = window.zarvoPageCatalogue || {};
window.zarvoPageCatalogue[\"${LANGUAGE}\"] = {
${entries}};
")
else()
set(text "// Made from po/${po_name} at build time (cmake/PoToCpp.cmake); edit the .po file.
#include \"ui/CatalogueTable.h\"

namespace zarvo {
namespace {

constexpr CatalogueEntry kEntries[] = {
${entries}};

}  // namespace

extern const CatalogueTable ${SYMBOL};
const CatalogueTable ${SYMBOL}{kEntries};

}  // namespace zarvo
")
endif()
# Written only when it changes, so that the core is not rebuilt for nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
