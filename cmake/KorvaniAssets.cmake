# The desktop app's third-party assets: the title face Bricolage Grotesque and
# the Tabler icon set, each from a pinned npm package fetched with `npm pack`,
# checked against its sha512 and cached under the build folder (as SQLCipher
# is). Only the files the app uses are extracted; korvani_asset_files() lists
# them for qt_add_resources.
#
# The platform symbol names the views use map to Tabler icons here (one line
# per name: "<symbol>=<style>/<tabler name>"); Korvani/Theme/Icons.cpp reads
# the same aliases from the resources.

set(QELT_FONT_PACKAGE "@fontsource/bricolage-grotesque@5.3.0")
set(QELT_FONT_SHA512
    "31d3956ffe629f5d487cdfc8409384c4cbaee80ae808841b8ab974c97ecd52f2a4fa1d0760829f19a5405d14bf8023e2978685c568636673b0dbcb54c2feed17")
set(QELT_FONT_TGZ "fontsource-bricolage-grotesque-5.3.0.tgz")
set(QELT_ICONS_PACKAGE "@tabler/icons@3.57.0")
set(QELT_ICONS_SHA512
    "868a70411f7ffe26084ff7fa7b2a03b974641364fd1ee697ec49c05b2b73117973083965e0e0baefaa4f2e252c9cdc20d16b8b3b56073ef914943677c301373b")
set(QELT_ICONS_TGZ "tabler-icons-3.57.0.tgz")

set(QELT_FONT_FILES
  bricolage-grotesque-latin-400-normal.woff
  bricolage-grotesque-latin-600-normal.woff
  bricolage-grotesque-latin-700-normal.woff
  bricolage-grotesque-latin-800-normal.woff)

set(QELT_SYMBOL_ICONS
  "arrow.triangle.2.circlepath=outline/refresh"
  "arrow.up.right.square=outline/external-link"
  "bolt.horizontal.circle.fill=filled/bolt"
  "cart=outline/shopping-cart"
  "chart.bar.doc.horizontal=outline/report-analytics"
  "chart.bar.xaxis=outline/chart-bar"
  "chart.xyaxis.line=outline/chart-line"
  "checkmark=outline/check"
  "checkmark.circle.fill=filled/circle-check"
  "checkmark.shield=outline/shield-check"
  "chevron.left.forwardslash.chevron.right=outline/code"
  "chevron.right=outline/chevron-right"
  "circle=outline/circle"
  "clock=outline/clock"
  "clock.arrow.circlepath=outline/history"
  "command=outline/command"
  "creditcard=outline/credit-card"
  "cursorarrow.rays=outline/click"
  "desktopcomputer=outline/device-desktop"
  "doc.badge.plus=outline/file-plus"
  "doc.on.doc=outline/copy"
  "dollarsign.circle=outline/coin"
  "exclamationmark.triangle=outline/alert-triangle"
  "exclamationmark.triangle.fill=filled/alert-triangle"
  "externaldrive=outline/database"
  "gearshape=outline/settings"
  "info.circle=outline/info-circle"
  "scope=outline/focus-2"
  "key.fill=filled/key"
  "link=outline/link"
  "lock.shield=outline/shield-lock"
  "person.badge.key.fill=outline/user-shield"
  "questionmark.circle=outline/help-circle"
  "sparkles=outline/sparkles"
  "square.stack.3d.up.slash=outline/stack-2"
  "star.bubble=outline/message-star"
  "star.fill=filled/star"
  "terminal=outline/terminal-2"
  "xmark=outline/x"
  "xmark.circle.fill=filled/circle-x"
  "xmark.octagon.fill=filled/alert-octagon")

set(_kassets_dir "${CMAKE_BINARY_DIR}/_deps/korvani-assets")

# _korvani_fetch(PACKAGE TGZ SHA512): the verified tarball in _kassets_dir.
function(_korvani_fetch package tgz sha512)
  set(path "${_kassets_dir}/${tgz}")
  if(EXISTS "${path}")
    file(SHA512 "${path}" h)
    if(h STREQUAL sha512)
      return()
    endif()
  endif()
  file(MAKE_DIRECTORY "${_kassets_dir}")
  file(REMOVE "${path}")
  find_program(QELT_NPM npm REQUIRED)
  message(STATUS "Fetching ${package} with npm pack")
  execute_process(COMMAND "${QELT_NPM}" pack "${package}" --silent
    WORKING_DIRECTORY "${_kassets_dir}" RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm pack ${package} failed (${rc})")
  endif()
  file(SHA512 "${path}" h)
  if(NOT h STREQUAL sha512)
    file(REMOVE "${path}")
    message(FATAL_ERROR "${package}: sha512 mismatch, refusing to use it")
  endif()
  file(REMOVE_RECURSE "${_kassets_dir}/${tgz}.d")
endfunction()

function(_korvani_extract tgz)
  set(out "${_kassets_dir}/${tgz}.d")
  set(wanted)
  foreach(f IN LISTS ARGN)
    if(NOT EXISTS "${out}/${f}")
      list(APPEND wanted "${f}")
    endif()
  endforeach()
  if(wanted)
    file(ARCHIVE_EXTRACT INPUT "${_kassets_dir}/${tgz}" DESTINATION "${out}" PATTERNS ${wanted})
  endif()
endfunction()

# korvani_asset_files(OUT_FILES): fetches and extracts; lists the files with
# their resource aliases set: fonts under fonts/, icons under
# icons/<symbol name>.svg.
function(korvani_asset_files out_files)
  _korvani_fetch("${QELT_FONT_PACKAGE}" "${QELT_FONT_TGZ}" "${QELT_FONT_SHA512}")
  _korvani_fetch("${QELT_ICONS_PACKAGE}" "${QELT_ICONS_TGZ}" "${QELT_ICONS_SHA512}")

  set(font_paths)
  foreach(f IN LISTS QELT_FONT_FILES)
    list(APPEND font_paths "package/files/${f}")
  endforeach()
  _korvani_extract("${QELT_FONT_TGZ}" ${font_paths} package/LICENSE)

  set(icon_paths)
  foreach(entry IN LISTS QELT_SYMBOL_ICONS)
    string(REGEX REPLACE "^[^=]*=" "" tabler "${entry}")
    list(APPEND icon_paths "package/icons/${tabler}.svg")
  endforeach()
  list(REMOVE_DUPLICATES icon_paths)
  _korvani_extract("${QELT_ICONS_TGZ}" ${icon_paths} package/LICENSE)
  file(MAKE_DIRECTORY "${_kassets_dir}/icons")

  set(files)
  foreach(f IN LISTS QELT_FONT_FILES)
    set(path "${_kassets_dir}/${QELT_FONT_TGZ}.d/package/files/${f}")
    set_source_files_properties("${path}" PROPERTIES QT_RESOURCE_ALIAS "fonts/${f}")
    list(APPEND files "${path}")
  endforeach()
  foreach(entry IN LISTS QELT_SYMBOL_ICONS)
    string(REGEX REPLACE "=.*$" "" symbol "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" tabler "${entry}")
    # One file may stand for several symbols: copy it under each name.
    set(path "${_kassets_dir}/icons/${symbol}.svg")
    if(NOT EXISTS "${path}")
      file(COPY_FILE "${_kassets_dir}/${QELT_ICONS_TGZ}.d/package/icons/${tabler}.svg" "${path}")
    endif()
    set_source_files_properties("${path}" PROPERTIES QT_RESOURCE_ALIAS "icons/${symbol}.svg")
    list(APPEND files "${path}")
  endforeach()
  set(${out_files} ${files} PARENT_SCOPE)
endfunction()
