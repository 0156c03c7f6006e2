# Runs at install time, from the install(CODE) in daemon/CMakeLists.txt, before
# the bundle is installed: makes every folder the install needs, then writes
# the systemd user unit and the XDG autostart entry, each naming the program
# installed under the prefix given to `cmake --install --prefix` (not the one
# given at configure time). DESTDIR decides where the files land, never what
# they say.
#
# Set by the caller:
#   WENDRAL_DAEMON_DIR     folder that holds "Wendral Daemon.app"
#   WENDRAL_PROGRAM_DIR    the bundle's program folder, as install(TARGETS)
#                          is given it
#   WENDRAL_UNIT_DIR       folder for wendral-daemon.service
#   WENDRAL_AUTOSTART_DIR  folder for wendral-daemon.desktop
#   WENDRAL_SYSCONFDIR     CMAKE_INSTALL_SYSCONFDIR when WENDRAL_AUTOSTART_DIR
#                          lies under it and it is relative, else empty
#   WENDRAL_TEMPLATES      folder of the two templates
#   WENDRAL_STAGING        a folder of the build tree, for a scratch folder
# Relative folders are taken from the install prefix.

# The install prefix as an absolute, normalised path (systemd takes only
# normalised paths). CMake drops a trailing slash, so "/" arrives empty; a
# relative prefix is taken from the working folder, as CMake does.
set(_wendral_prefix "${CMAKE_INSTALL_PREFIX}")
if(_wendral_prefix STREQUAL "")
  set(_wendral_prefix "/")
endif()
cmake_path(ABSOLUTE_PATH _wendral_prefix NORMALIZE)

function(_wendral_full_path out folder)
  if(IS_ABSOLUTE "${folder}")
    set(full "${folder}")
  else()
    set(full "${_wendral_prefix}/${folder}")
  endif()
  string(REGEX REPLACE "^/+" "/" full "${full}")
  cmake_path(NORMAL_PATH full)
  string(REGEX REPLACE "(.)/$" "\\1" full "${full}")
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

# A folder under the relative CMAKE_INSTALL_SYSCONFDIR follows GNUInstallDirs'
# special cases, applied to the install-time prefix: under /usr it goes to
# /etc, under /opt/<name> to /etc/opt/<name>.
function(_wendral_sysconf_path out folder)
  if(WENDRAL_SYSCONFDIR STREQUAL "")
    _wendral_full_path(full "${folder}")
  else()
    string(LENGTH "${WENDRAL_SYSCONFDIR}" length)
    string(SUBSTRING "${folder}" ${length} -1 rest)
    if(_wendral_prefix STREQUAL "/usr")
      _wendral_full_path(full "/${WENDRAL_SYSCONFDIR}${rest}")
    elseif(_wendral_prefix MATCHES "^/opt/" AND NOT _wendral_prefix MATCHES "^/opt/homebrew/")
      _wendral_full_path(full "/${WENDRAL_SYSCONFDIR}${_wendral_prefix}${rest}")
    else()
      _wendral_full_path(full "${folder}")
    endif()
  endif()
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

_wendral_full_path(_wendral_program
  "${WENDRAL_DAEMON_DIR}/Wendral Daemon.app/Contents/MacOS/Wendral Daemon")
_wendral_full_path(_wendral_unit_dir "${WENDRAL_UNIT_DIR}")
_wendral_sysconf_path(_wendral_autostart_dir "${WENDRAL_AUTOSTART_DIR}")

# Neither file format can hold a control character in a path as written here
# (and systemd would not run it).
foreach(_wendral_code RANGE 1 127)
  if(_wendral_code GREATER 31 AND _wendral_code LESS 127)
    continue()
  endif()
  string(ASCII ${_wendral_code} _wendral_char)
  string(FIND "${_wendral_program}" "${_wendral_char}" _wendral_at)
  if(_wendral_at GREATER_EQUAL 0)
    message(FATAL_ERROR "The installed program's path holds a control character "
      "(code ${_wendral_code}), which the systemd unit and the autostart entry "
      "cannot name: ${_wendral_program}")
  endif()
endforeach()

# systemd (systemd.service(5), "Command lines"): the whole value goes through
# specifier expansion first ("%%" is "%"), then it is split into words, where
# a double-quoted word takes C escapes ("\\" and "\""). "$" substitution
# applies to the arguments but never to the executable's path; the ":" prefix
# turns it off for the arguments too, so every word stays as written.
function(_wendral_systemd_word out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "%" "%%" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
_wendral_systemd_word(_wendral_word "${_wendral_program}")
string(REGEX MATCH "[\"'\\]" _wendral_unsafe "${_wendral_program}")
if(_wendral_unsafe STREQUAL "")
  set(WENDRAL_EXEC_START ":${_wendral_word}")
else()
  # systemd executes no path that holds a quote or a backslash ("Executable
  # name contains special characters"); /bin/sh starts it instead, given the
  # path as an argument, which it does not interpret.
  set(WENDRAL_EXEC_START ":/bin/sh -c \"exec \\\"$1\\\"\" wendral-daemon ${_wendral_word}")
endif()

# Desktop entries (Desktop Entry Specification, "The Exec key"): the argument
# is double-quoted with "\" before each of " ` $ \; a literal "%" is "%%"; and
# the value, a string, escapes each "\" once more (so one backslash in the path
# is four in the file).
string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" _wendral_exec "${_wendral_program}")
string(REPLACE "%" "%%" _wendral_exec "${_wendral_exec}")
set(_wendral_exec "\"${_wendral_exec}\"")
string(REPLACE "\\" "\\\\" WENDRAL_EXEC "${_wendral_exec}")

# The folders that the install makes are made here, 0755: those that
# file(INSTALL) makes take the installer's umask (even with
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS), and under umask 077 no other
# user could reach the program, the unit or the entry. Folders that are there
# already keep their mode. Each destination is taken as file(INSTALL) takes it,
# DESTDIR and all, and made one folder at a time the way it would be.
set(_wendral_destdir "$ENV{DESTDIR}")
string(REPLACE "\\" "/" _wendral_destdir "${_wendral_destdir}")
# CMake reads a leading "~" as a home folder: "~" and "~/" as $HOME, which is
# followed here too; "~user", rare enough, is refused rather than looked up.
if(_wendral_destdir MATCHES "^~(/|$)" AND DEFINED ENV{HOME})
  string(REGEX REPLACE "^~" "$ENV{HOME}" _wendral_destdir "${_wendral_destdir}")
elseif(_wendral_destdir MATCHES "^~")
  message(FATAL_ERROR "DESTDIR begins with \"~\", which CMake would take for a home folder: "
    "give the staging folder's full path: ${_wendral_destdir}")
endif()
if(IS_ABSOLUTE "${WENDRAL_PROGRAM_DIR}")
  set(_wendral_program_dir "${WENDRAL_PROGRAM_DIR}")
else()
  set(_wendral_program_dir "${CMAKE_INSTALL_PREFIX}/${WENDRAL_PROGRAM_DIR}")
endif()

# For each folder on the way to `folder` that is not there (every path that
# ends before a "/" of it, and the whole): `check` refuses one that CMake
# cannot make, `make` makes it.
function(_wendral_missing_folders action folder)
  string(LENGTH "${folder}" length)
  set(end 0)
  while(end LESS length)
    string(SUBSTRING "${folder}" ${end} -1 rest)
    string(FIND "${rest}" "/" slash)
    if(slash LESS 0)
      set(end ${length})
    else()
      math(EXPR end "${end} + ${slash}")
    endif()
    string(SUBSTRING "${folder}" 0 ${end} path)
    math(EXPR end "${end} + 1")
    # "", "." and ".." name folders that are there whenever the one above is.
    if(path MATCHES "(^|/)\\.?\\.?$" OR EXISTS "${path}" OR IS_SYMLINK "${path}")
      continue()
    endif()
    if(action STREQUAL "make")
      file(MAKE_DIRECTORY "${path}")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    elseif(path MATCHES "\\\\")
      message(FATAL_ERROR "CMake takes a backslash in a path for a folder separator, so it "
        "cannot make this folder or those of the install under it; make them first: ${path}")
    endif()
  endwhile()
endfunction()

# All are checked before any is made, so that a refused install makes nothing.
# (The folders go by the names of their variables: a path may hold a ";".)
foreach(_wendral_action check make)
  foreach(_wendral_folder _wendral_program_dir _wendral_unit_dir _wendral_autostart_dir)
    _wendral_missing_folders(${_wendral_action} "${_wendral_destdir}${${_wendral_folder}}")
  endforeach()
endforeach()

# The files are made in a scratch folder of the build tree and installed from
# there, so that they are listed in install_manifest.txt like every other
# installed file; the scratch folder goes away at once, so that an install as
# root leaves nothing root-owned in the build tree (the manifest is made when
# the build is configured: see daemon/CMakeLists.txt).
string(RANDOM LENGTH 12 _wendral_random)
set(_wendral_scratch "${WENDRAL_STAGING}/install-entries-${_wendral_random}")
file(MAKE_DIRECTORY "${_wendral_scratch}")
foreach(_wendral_file wendral-daemon.service wendral-daemon.desktop)
  file(READ "${WENDRAL_TEMPLATES}/${_wendral_file}.in" _wendral_text)
  string(CONFIGURE "${_wendral_text}" _wendral_text @ONLY)
  file(WRITE "${_wendral_scratch}/${_wendral_file}" "${_wendral_text}")
endforeach()
file(INSTALL "${_wendral_scratch}/wendral-daemon.service" DESTINATION "${_wendral_unit_dir}")
file(INSTALL "${_wendral_scratch}/wendral-daemon.desktop" DESTINATION "${_wendral_autostart_dir}")
file(REMOVE_RECURSE "${_wendral_scratch}")
