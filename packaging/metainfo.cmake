# Writes the AppStream metadata from its template: one media type for each type of the list the desktop
# entry also takes, and, when QUILLET_SCREENSHOTS_URL names the web folder where the screenshots the
# end-to-end tier takes are published, one screenshot for each line of screenshots.txt (the metadata
# may name screenshots only by web address). The build includes it; the install test also runs it as a
# script (cmake -D...=... -P) to check the screenshots' form.
# In: QUILLET_PACKAGING_DIR, QUILLET_METAINFO_OUT, PROJECT_VERSION, QUILLET_SCREENSHOTS_URL (may be empty),
# QUILLET_APP_ID (the application id; the packaging's own when not given).

if(NOT QUILLET_APP_ID)
  set(QUILLET_APP_ID app.quillet.Quillet)
endif()

file(READ ${QUILLET_PACKAGING_DIR}/mime-types.txt types)
string(STRIP "${types}" types)
string(REPLACE ";" "\n" types "${types}")
string(REPLACE "\n" ";" types "${types}")
set(QUILLET_METAINFO_MEDIATYPES "")
foreach(type IN LISTS types)
  if(type)
    string(APPEND QUILLET_METAINFO_MEDIATYPES "    <mediatype>${type}</mediatype>\n")
  endif()
endforeach()

set(QUILLET_METAINFO_SCREENSHOTS "")
if(QUILLET_SCREENSHOTS_URL)
  string(REGEX REPLACE "/+$" "" base "${QUILLET_SCREENSHOTS_URL}")
  file(STRINGS ${QUILLET_PACKAGING_DIR}/screenshots.txt shots REGEX "^[^#]")
  set(kind " type=\"default\"")
  string(APPEND QUILLET_METAINFO_SCREENSHOTS "  <screenshots>\n")
  foreach(shot IN LISTS shots)
    string(REGEX MATCH "^([^\t]+)\t(.+)$" _ "${shot}")
    string(APPEND QUILLET_METAINFO_SCREENSHOTS
           "    <screenshot${kind}>\n      <caption>${CMAKE_MATCH_2}</caption>\n"
           "      <image type=\"source\">${base}/${CMAKE_MATCH_1}.png</image>\n    </screenshot>\n")
    set(kind "")
  endforeach()
  string(APPEND QUILLET_METAINFO_SCREENSHOTS "  </screenshots>\n")
endif()

configure_file(${QUILLET_PACKAGING_DIR}/app.quillet.metainfo.xml.in ${QUILLET_METAINFO_OUT} @ONLY)
