# tavelo_e2e_test(<stem> <libraries...>): a Qt test that may start the reference back office.
function(tavelo_e2e_test stem)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
  if(NOT EXISTS ${src})
    return()
  endif()
  add_executable(${stem} ${src})
  set_target_properties(${stem} PROPERTIES AUTOMOC ON)
  target_link_libraries(${stem} PRIVATE ${ARGN} GTest::gtest)
  target_include_directories(${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
                                             ${PROJECT_SOURCE_DIR}/tests/qt)
  target_compile_definitions(${stem} PRIVATE TAVELO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(TARGET tavelo_backoffice)
    add_dependencies(${stem} tavelo_backoffice)
    target_compile_definitions(${stem} PRIVATE TAVELO_BACKOFFICE_BIN="$<TARGET_FILE:tavelo_backoffice>")
  endif()
  set(wd ${CMAKE_CURRENT_BINARY_DIR}/wd_${stem})
  file(MAKE_DIRECTORY ${wd})
  gtest_discover_tests(${stem} WORKING_DIRECTORY ${wd} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
                       # the cases of one executable share its working directory
                       RESOURCE_LOCK wd_${stem})
endfunction()

# Back office round trips over loopback with the real Qt UDP component.
if(TARGET tavelo_backoffice)
  tavelo_e2e_test(test_e2e_backoffice tavelo_qt_net tavelo_common SQLite::SQLite3)
  tavelo_e2e_test(test_e2e_faultynet tavelo_qt_net tavelo_common SQLite::SQLite3)
  # The back office with a site key, through raw sockets.
  tavelo_e2e_test(test_e2e_bo_sitekey tavelo_qt_net tavelo_common SQLite::SQLite3)
  if(TARGET test_e2e_bo_sitekey)
    target_include_directories(test_e2e_bo_sitekey PRIVATE ${PROJECT_SOURCE_DIR}/backoffice)
  endif()
  if(TARGET test_e2e_faultynet)
    target_sources(test_e2e_faultynet PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/udp_proxy.cpp)
  endif()
endif()
# The real station form against the real back office.
if(TARGET tavelo_station AND TARGET tavelo_backoffice)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  tavelo_e2e_test(test_e2e_station tavelo_station Qt6::Test SQLite::SQLite3)
  tavelo_e2e_test(test_e2e_hostile tavelo_station Qt6::Test SQLite::SQLite3)
  tavelo_e2e_test(test_e2e_gs1 tavelo_station Qt6::Test SQLite::SQLite3)
  tavelo_e2e_test(test_e2e_journal tavelo_station Qt6::Test SQLite::SQLite3)
  if(TARGET test_e2e_journal)
    add_dependencies(test_e2e_journal tavelo_resend)
    target_compile_definitions(test_e2e_journal PRIVATE
                               TAVELO_RESEND_BIN="$<TARGET_FILE:tavelo_resend>")
  endif()
endif()
# The station program under Xvfb against the back office program through faulty networks.
if(TARGET Tavelo AND TARGET tavelo_backoffice)
  tavelo_e2e_test(test_e2e_confirmed tavelo_qt_net tavelo_common SQLite::SQLite3)
  if(TARGET test_e2e_confirmed)
    target_sources(test_e2e_confirmed PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/udp_proxy.cpp)
    add_dependencies(test_e2e_confirmed Tavelo)
    target_compile_definitions(test_e2e_confirmed PRIVATE TAVELO_STATION_BIN="$<TARGET_FILE:Tavelo>")
  endif()
endif()
# Two depots' back-office programs on one private PostgreSQL cluster, the station program at a
# desk of one of them, the cluster restarted in the middle.
if(TARGET Tavelo AND TARGET tavelo_backoffice AND TARGET tavelo_test_pg)
  tavelo_e2e_test(test_e2e_depots tavelo_qt_net tavelo_common tavelo_test_pg SQLite::SQLite3)
  if(TARGET test_e2e_depots)
    add_dependencies(test_e2e_depots Tavelo)
    target_compile_definitions(test_e2e_depots PRIVATE TAVELO_STATION_BIN="$<TARGET_FILE:Tavelo>")
  endif()
endif()
