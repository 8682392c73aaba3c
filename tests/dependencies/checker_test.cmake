# Runs check_dependencies.cmake on small planted trees: a clean tree passes, and each wrong-way
# include or link fails naming the file. Run with
#   cmake -DCHECKER=<check_dependencies.cmake> -DWORK=<scratch folder> -P checker_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")

# Makes a fresh tree holding harmless files in every layer plus `file` with `content`, runs the
# checker on it and records a failure unless the outcome is `expect` (PASS or FAIL, with FAIL's
# output naming `file`).
function(expect_outcome name expect file content)
  set(root "${WORK}/${name}/vornax_music")
  file(REMOVE_RECURSE "${WORK}/${name}")
  file(WRITE "${root}/platform/files.h" "#include <QString>\n#include \"vornax_music/platform/errors.h\"\n")
  file(WRITE "${root}/domain/models.cpp" "#include \"vornax_music/domain/models.h\"\n#include \"vornax_music/platform/files.h\"\n")
  file(WRITE "${root}/services/builder.cpp" "#include \"vornax_music/services/upgrade/models.h\"\n#include \"vornax_music/domain/models.h\"\n// #include \"vornax_music/ui/main_window.h\" in a comment is no include\n")
  file(WRITE "${root}/ui/page.cpp" "#include \"vornax_music/app/brand.h\"\n#include \"vornax_music/services/builder.h\"\n")
  file(WRITE "${root}/app/main.cpp" "#include \"vornax_music/ui/page.h\"\n")
  if(NOT file STREQUAL "")
    file(WRITE "${root}/${file}" "${content}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${root} ${ARGN} -P "${CHECKER}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "PASS" AND NOT result EQUAL 0)
    set(failures "${failures}${name}: expected to pass, failed:\n${err}\n" PARENT_SCOPE)
  elseif(expect STREQUAL "FAIL")
    if(result EQUAL 0)
      set(failures "${failures}${name}: expected to fail, passed\n" PARENT_SCOPE)
    elseif(NOT file STREQUAL "" AND NOT err MATCHES "${file}")
      set(failures "${failures}${name}: the failure does not name ${file}:\n${err}\n" PARENT_SCOPE)
    endif()
  endif()
endfunction()

expect_outcome(clean PASS "" "")
expect_outcome(clean_links PASS "" "" "-DCORE_LINKS=Qt6::Core|PkgConfig::TAGLIB|ICU::uc")
expect_outcome(platform_to_ui FAIL "platform/image.cpp" "#include \"vornax_music/ui/cover_panel.h\"\n")
expect_outcome(domain_to_app FAIL "domain/naming.cpp" "  #  include <vornax_music/app/brand.h>\n")
expect_outcome(domain_to_services FAIL "domain/validation.cpp" "#include \"vornax_music/services/project_checks.h\"\n")
expect_outcome(services_to_ui FAIL "services/upgrade/exporter.cpp" "#include \"../../ui/upgrade_panel.h\"\n")
expect_outcome(services_to_app FAIL "services/nested/deep/writer.h" "#include \"vornax_music/app/cli/cli_common.h\"\n")
expect_outcome(core_links_gui FAIL "" "" "-DCORE_LINKS=Qt6::Core|Qt6::Gui")
expect_outcome(core_links_widgets FAIL "" "" "-DCORE_LINKS=Qt6::Widgets")

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "the dependency checker passes a clean tree and fails every planted wrong way")
