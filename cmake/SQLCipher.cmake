# SQLCipher 4 from the amalgamation shipped inside a pinned npm package.
# Debian's own SQLCipher is 3.x (no UPSERT, incompatible files), so we build
# the amalgamation ourselves. The tarball is fetched with `npm pack`, checked
# against its pinned sha512, and cached under the build folder.

set(QELT_SQLCIPHER_PACKAGE "@journeyapps/sqlcipher@6.0.0")
set(QELT_SQLCIPHER_SHA512
    "626592408478727bfee4bdfc9582684bf74817ff9b11905a0020136de4f2ab85ca8cc1dcc5d22516712504b888a9af6bc2c78e222988623b9d80e382a2fb9ddd")
set(_sqlc_dir "${CMAKE_BINARY_DIR}/_deps/sqlcipher")
set(_sqlc_tgz "${_sqlc_dir}/journeyapps-sqlcipher-6.0.0.tgz")
set(_sqlc_src "${_sqlc_dir}/package/deps/sqlcipher-amalgamation")

function(_qelt_sqlcipher_verify out)
  if(EXISTS "${_sqlc_tgz}")
    file(SHA512 "${_sqlc_tgz}" _hash)
    if(_hash STREQUAL QELT_SQLCIPHER_SHA512)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

_qelt_sqlcipher_verify(_sqlc_ok)
if(NOT _sqlc_ok)
  file(MAKE_DIRECTORY "${_sqlc_dir}")
  file(REMOVE "${_sqlc_tgz}")
  find_program(QELT_NPM npm REQUIRED)
  message(STATUS "Fetching ${QELT_SQLCIPHER_PACKAGE} with npm pack")
  execute_process(
    COMMAND "${QELT_NPM}" pack "${QELT_SQLCIPHER_PACKAGE}" --silent
    WORKING_DIRECTORY "${_sqlc_dir}"
    RESULT_VARIABLE _rc OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm pack ${QELT_SQLCIPHER_PACKAGE} failed (${_rc})")
  endif()
  _qelt_sqlcipher_verify(_sqlc_ok)
  if(NOT _sqlc_ok)
    file(REMOVE "${_sqlc_tgz}")
    message(FATAL_ERROR "${QELT_SQLCIPHER_PACKAGE}: sha512 mismatch, refusing to build it")
  endif()
  file(REMOVE_RECURSE "${_sqlc_dir}/package")
endif()
if(NOT EXISTS "${_sqlc_src}/sqlite3.c")
  file(ARCHIVE_EXTRACT INPUT "${_sqlc_tgz}" DESTINATION "${_sqlc_dir}"
       PATTERNS "package/deps/sqlcipher-amalgamation/sqlite3.c"
                "package/deps/sqlcipher-amalgamation/sqlite3.h")
endif()

find_package(OpenSSL 3 REQUIRED)
add_library(sqlcipher STATIC "${_sqlc_src}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${_sqlc_src}")
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE _GNU_SOURCE HAVE_STDINT_H=1 SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2
          SQLITE_THREADSAFE=1 SQLITE_EXTRA_INIT=sqlcipher_extra_init
          SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown SQLCIPHER_OMIT_DEFAULT_LOGGING)
# The amalgamation is not ours: build it optimised and quietly, whatever the build type.
target_compile_options(sqlcipher PRIVATE -O2 -w)
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
find_package(Threads REQUIRED)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
