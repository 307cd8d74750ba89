# Fails when a file under src/ includes a header of a tier above its own, or of its sibling
# tier. Tiers, lowest first; folders on one line are siblings and never include each other:
#   core
#   platform
#   model
#   audio insight
#   ui
#   app
#   panels menubar
# The entry point (top-level app/) composes everything and is not checked.
#   cmake -DSOURCE_DIR=<repository> -P IncludeTiers.cmake
set(tiers "core" "platform" "model" "audio insight" "ui" "app" "panels menubar")

set(rank 0)
foreach(line IN LISTS tiers)
  string(REPLACE " " ";" folders "${line}")
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(problems "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" own "${file}")
  if(NOT DEFINED rank_${own})
    string(APPEND problems "src/${file}: folder '${own}' is in no tier\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^/\">]+/")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^/\">]+)/.*" "\\1" folder "${include}")
    if(NOT DEFINED rank_${folder} OR folder STREQUAL own)
      continue()  # not one of ours (a library's header), or the file's own folder
    endif()
    if(NOT rank_${folder} LESS rank_${own})
      string(STRIP "${include}" include)
      string(APPEND problems "src/${file}: ${include} (${own} may include only tiers below it)\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes against the tier order:\n${problems}")
endif()
list(LENGTH files count)
message(STATUS "Include tiers kept in ${count} files")
