# Turns the permission catalogues and the main window's capability file into a C++ table, so
# that the program carries its permission set as data and reads no file for it at run time.
# Script mode: cmake -DCATALOGUE=... -DCAPABILITY=... -DOUTPUT=... -P GeneratePermissions.cmake
# Every granted command must exist in a catalogue; a mistake in the files stops the build here.
cmake_minimum_required(VERSION 3.25)

file(READ "${CATALOGUE}" catalogue_json)
file(READ "${CAPABILITY}" capability_json)

function(cxx_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The strings of the JSON list at the given path, as a CMake list.
function(json_strings out json)
  string(JSON count LENGTH "${json}" ${ARGN})
  set(items "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON item GET "${json}" ${ARGN} ${i})
      list(APPEND items "${item}")
    endforeach()
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

# "constexpr std::array<std::string_view, N> NAME{...};"
function(string_array out name)
  list(LENGTH ARGN count)
  set(quoted "")
  foreach(item IN LISTS ARGN)
    cxx_string(q "${item}")
    list(APPEND quoted "${q}")
  endforeach()
  list(JOIN quoted ", " body)
  set(${out} "constexpr std::array<std::string_view, ${count}> ${name}{${body}};\n" PARENT_SCOPE)
endfunction()

set(code "")
set(rows "")
set(known_commands "")
set(catalogue_names "")
string(JSON catalogue_count LENGTH "${catalogue_json}" catalogues)
math(EXPR last_catalogue "${catalogue_count} - 1")
foreach(c RANGE ${last_catalogue})
  string(JSON name GET "${catalogue_json}" catalogues ${c} name)
  string(JSON prefix GET "${catalogue_json}" catalogues ${c} prefix)
  string(JSON description GET "${catalogue_json}" catalogues ${c} description)
  string(JSON global_scope ERROR_VARIABLE no_scope GET "${catalogue_json}" catalogues ${c} global_scope)
  if(no_scope)
    set(global_scope "")
  endif()
  json_strings(commands "${catalogue_json}" catalogues ${c} commands)
  json_strings(defaults "${catalogue_json}" catalogues ${c} default)
  foreach(command IN LISTS commands)
    list(APPEND known_commands "${prefix}.${command}")
  endforeach()
  if(NOT prefix STREQUAL "")
    foreach(command IN LISTS defaults)
      if(NOT command IN_LIST commands)
        message(FATAL_ERROR "catalogue ${name}: default `${command}` is not one of its commands")
      endif()
    endforeach()
  endif()
  list(APPEND catalogue_names "${name}")
  string_array(part "kCommands${c}" ${commands})
  string(APPEND code "${part}")
  string_array(part "kDefaults${c}" ${defaults})
  string(APPEND code "${part}")
  cxx_string(name_q "${name}")
  cxx_string(prefix_q "${prefix}")
  cxx_string(description_q "${description}")
  cxx_string(scope_q "${global_scope}")
  string(APPEND rows "    CatalogueRow{${name_q}, ${prefix_q}, ${description_q}, ${scope_q}, kCommands${c}, kDefaults${c}},\n")
endforeach()
string(APPEND code "constexpr std::array<CatalogueRow, ${catalogue_count}> kCatalogueRows{{\n${rows}}};\n\n")

json_strings(granted "${capability_json}" commands)
set(seen "")
foreach(command IN LISTS granted)
  if(NOT command IN_LIST known_commands)
    message(FATAL_ERROR "${CAPABILITY}: `${command}` is not a command of any catalogue")
  endif()
  if(command IN_LIST seen)
    message(FATAL_ERROR "${CAPABILITY}: `${command}` is granted twice")
  endif()
  list(APPEND seen "${command}")
endforeach()
string_array(part kGranted ${granted})
string(APPEND code "${part}")
json_strings(windows "${capability_json}" windows)
string_array(part kWindows ${windows})
string(APPEND code "${part}")
json_strings(webviews "${capability_json}" webviews)
string_array(part kWebviews ${webviews})
string(APPEND code "${part}")
string(JSON local GET "${capability_json}" local)
if(local)
  set(local "true")
else()
  set(local "false")
endif()

# Global scopes: each entry is an object whose members are all strings.
set(scope_rows "")
string(JSON scope_count LENGTH "${capability_json}" scopes)
if(scope_count GREATER 0)
  math(EXPR last_scope "${scope_count} - 1")
  foreach(s RANGE ${last_scope})
    string(JSON plugin MEMBER "${capability_json}" scopes ${s})
    if(NOT plugin IN_LIST catalogue_names)
      message(FATAL_ERROR "${CAPABILITY}: scope for `${plugin}`, which has no catalogue")
    endif()
    foreach(list_name allow deny)
      string(JSON entry_count LENGTH "${capability_json}" scopes ${plugin} ${list_name})
      set(entries "")
      if(entry_count GREATER 0)
        math(EXPR last_entry "${entry_count} - 1")
        foreach(e RANGE ${last_entry})
          string(JSON member_count LENGTH "${capability_json}" scopes ${plugin} ${list_name} ${e})
          math(EXPR last_member "${member_count} - 1")
          set(members "")
          foreach(m RANGE ${last_member})
            string(JSON key MEMBER "${capability_json}" scopes ${plugin} ${list_name} ${e} ${m})
            string(JSON value GET "${capability_json}" scopes ${plugin} ${list_name} ${e} ${key})
            cxx_string(key_q "${key}")
            cxx_string(value_q "${value}")
            list(APPEND members "ScopeMember{${key_q}, ${value_q}}")
          endforeach()
          list(JOIN members ", " members)
          string(APPEND code "constexpr std::array<ScopeMember, ${member_count}> kScope${s}${list_name}${e}{{${members}}};\n")
          list(APPEND entries "ScopeEntry{kScope${s}${list_name}${e}}")
        endforeach()
      endif()
      list(JOIN entries ", " entries)
      string(APPEND code "constexpr std::array<ScopeEntry, ${entry_count}> kScope${s}${list_name}{{${entries}}};\n")
    endforeach()
    cxx_string(plugin_q "${plugin}")
    string(APPEND scope_rows "    GlobalScopeRow{${plugin_q}, kScope${s}allow, kScope${s}deny},\n")
  endforeach()
endif()
string(APPEND code "constexpr std::array<GlobalScopeRow, ${scope_count}> kScopeRows{{\n${scope_rows}}};\n")

file(CONFIGURE OUTPUT "${OUTPUT}.tmp" @ONLY CONTENT [=[
// Generated at build time from config/permissions.json and config/capabilities/main.json.
#include "shell/permission_table.hpp"

#include <array>

namespace orvix_lib::shell::table {

namespace {

@code@
}  // namespace

std::span<const CatalogueRow> catalogues() { return kCatalogueRows; }

Capability main_capability() {
    return Capability{
        .local = @local@,
        .windows = kWindows,
        .webviews = kWebviews,
        .commands = kGranted,
        .global_scopes = kScopeRows,
    };
}

}  // namespace orvix_lib::shell::table
]=])
# Rewrite only on change, so that an unchanged table does not rebuild its dependants.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
