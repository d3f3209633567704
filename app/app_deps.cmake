foreach(lib qel_device qel_adapters qel_targets qel_imu qel_hub)
  if(TARGET ${lib})
    target_link_libraries(qel_app PUBLIC ${lib})
  endif()
endforeach()
# Every driver family's library (targets/<family>/); the target table names their builders.
get_property(qel_target_families GLOBAL PROPERTY QEL_TARGET_FAMILIES)
target_link_libraries(qel_app PUBLIC ${qel_target_families})
