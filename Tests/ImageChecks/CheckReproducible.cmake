# SPDX-License-Identifier: BSD-2-Clause-Patent
# ctest -P script: a clean build of the firmware tree from a copy of the
# sources at another path, in another build directory, gives the same bytes,
# for every image, debug twin and option ROM it makes, as the reference build.
# An image of the reference folder that this build does not make (one of a
# module removed since, or put there by hand) is named, not compared.
#   -DSOURCE=<source tree> -DREFERENCE=<image directory of the reference build>
#   -DWORK=<scratch directory: each run makes a folder of its own in it, so
#   that two runs at once on one build never share one> -DGENERATOR=<CMake generator>
#   -DVERSION=<the project's version>
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed:\n${out}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND mktemp -d ${WORK}/run-XXXXXX OUTPUT_VARIABLE run_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot make a scratch folder in ${WORK}")
endif()
set(WORK ${run_dir})
# Only what the two firmware trees read is copied: no build directories, no
# history, no test but the test images' project.
set(copy ${WORK}/sources/checked/out/elsewhere)
file(MAKE_DIRECTORY ${copy}/Tests/Firmware)
file(COPY ${SOURCE}/CMakeLists.txt ${SOURCE}/cmake ${SOURCE}/Kit ${SOURCE}/MdeModulePkg ${SOURCE}/AppPkg
          DESTINATION ${copy})
file(COPY ${SOURCE}/Tests/Firmware/Images DESTINATION ${copy}/Tests/Firmware)
# The shipped images' tree, then the test images' (which embed Vornak.efi),
# as the host tree's firmware sub-builds configure them.
run(${CMAKE_COMMAND} -S ${copy} -B ${WORK}/tree -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${copy}/Kit/cmake/UefiToolchain.cmake -DKIT_IMAGE_DIR=${WORK}/images)
run(${CMAKE_COMMAND} --build ${WORK}/tree)
run(${CMAKE_COMMAND} -S ${copy}/Tests/Firmware/Images -B ${WORK}/test-tree -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${copy}/Kit/cmake/UefiToolchain.cmake -DKIT_IMAGE_DIR=${WORK}/images
    -DPRINT9_VERSION=${VERSION} -DUefiModuleKit_DIR=${WORK}/tree/UefiModuleKit -DKIT_SOURCE_ROOT=${copy})
run(${CMAKE_COMMAND} --build ${WORK}/test-tree)

file(GLOB_RECURSE reference_images RELATIVE ${REFERENCE} ${REFERENCE}/*.efi ${REFERENCE}/*.rom)
file(GLOB_RECURSE second_images RELATIVE ${WORK}/images ${WORK}/images/*.efi ${WORK}/images/*.rom)
# signed/ holds what scripts/sign wrote there, not what the build made.
list(FILTER reference_images EXCLUDE REGEX "^signed/")
list(SORT reference_images)
list(SORT second_images)
if(NOT second_images)
  message(FATAL_ERROR "the clean build made no images in ${WORK}/images")
endif()
set(not_made ${reference_images})
list(REMOVE_ITEM not_made ${second_images})
set(missing ${second_images})
list(REMOVE_ITEM missing ${reference_images})
if(missing)
  message(FATAL_ERROR "the build in ${REFERENCE} did not make ${missing}, which the clean build made")
endif()
if(not_made)
  message(STATUS "not compared, as this build makes none of them: ${not_made} in ${REFERENCE}")
endif()

set(differences "")
foreach(image IN LISTS second_images)
  execute_process(COMMAND cmp ${REFERENCE}/${image} ${WORK}/images/${image}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(APPEND differences "  ${out}")
  endif()
endforeach()
if(differences)
  message(FATAL_ERROR "images differ between ${REFERENCE} and ${WORK}/images:\n${differences}")
endif()
list(LENGTH second_images count)
message(STATUS "${count} images identical in ${REFERENCE} and ${WORK}/images")
# A run that passed leaves nothing; one that failed keeps its folder.
file(REMOVE_RECURSE ${WORK})
