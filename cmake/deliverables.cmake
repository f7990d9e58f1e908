# One SHARED library per deliverable. Each needs only libc (the DES pair also
# LibTomCrypt), exports only its listed functions and keeps its assertions.
# The 27 calls below follow the list in host/deliverables.hpp (tests/test_abi.cpp
# checks that they agree); a missing source fails the configuration, naming it.

# Caps what the load-time path selection may pick, so that every path can be
# tested on one machine: baseline (SSE2 and the unit's own instructions), avx2,
# or native (everything the CPU and the OS support).
set(FLATCRYPT_ISA_CAP native CACHE STRING "Widest instruction set the deliverables' resolvers pick")
set_property(CACHE FLATCRYPT_ISA_CAP PROPERTY STRINGS baseline avx2 native)
set(_fc_caps baseline avx2 native)
list(FIND _fc_caps "${FLATCRYPT_ISA_CAP}" FLATCRYPT_ISA_CAP_LEVEL)
if(FLATCRYPT_ISA_CAP_LEVEL LESS 0)
  message(FATAL_ERROR "FLATCRYPT_ISA_CAP must be baseline, avx2 or native, not '${FLATCRYPT_ISA_CAP}'")
endif()

set(FLATCRYPT_DELIVERABLE_FLAGS
    -O3 -UNDEBUG -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fvisibility=hidden -fvisibility-inlines-hidden
    -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
    -DFC_ISA_CAP=${FLATCRYPT_ISA_CAP_LEVEL})

set(FLATCRYPT_DELIVERABLES "")

# flatcrypt_deliverable(name SOURCE unit.cpp [FLAGS ...] [LIBS ...])
function(flatcrypt_deliverable name)
  cmake_parse_arguments(D "" "SOURCE" "FLAGS;LIBS" ${ARGN})
  set(src ${CMAKE_SOURCE_DIR}/src/${D_SOURCE})
  if(NOT EXISTS ${src})
    message(SEND_ERROR "deliverable ${name}: its source src/${D_SOURCE} is missing")
    return()
  endif()
  add_library(${name} SHARED ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${FLATCRYPT_DELIVERABLE_FLAGS} ${D_FLAGS})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
  if(NOT FLATCRYPT_SANITIZE AND NOT FLATCRYPT_MSAN)
    target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--as-needed)
  endif()
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  set(FLATCRYPT_DELIVERABLES ${FLATCRYPT_DELIVERABLES} ${name} PARENT_SCOPE)
endfunction()

find_library(TOMCRYPT_LIBRARY NAMES tomcrypt)

flatcrypt_deliverable(aes_ni_cipher   SOURCE AESNI.cpp FLAGS -maes)
flatcrypt_deliverable(des_cipher      SOURCE DES.cpp   LIBS ${TOMCRYPT_LIBRARY})
flatcrypt_deliverable(tdes_cipher     SOURCE DES3.cpp  LIBS ${TOMCRYPT_LIBRARY})
flatcrypt_deliverable(rc2_cipher      SOURCE ARC2.cpp)
flatcrypt_deliverable(cbc_mode        SOURCE raw_cbc.cpp)
flatcrypt_deliverable(cfb_mode        SOURCE raw_cfb.cpp)
flatcrypt_deliverable(ofb_mode        SOURCE raw_ofb.cpp)
flatcrypt_deliverable(ctr_mode        SOURCE raw_ctr.cpp)
flatcrypt_deliverable(ocb_mode        SOURCE raw_ocb.cpp)
flatcrypt_deliverable(rc4_stream      SOURCE ARC4.cpp)
flatcrypt_deliverable(salsa20_stream  SOURCE Salsa20.cpp)
flatcrypt_deliverable(chacha20_stream SOURCE chacha20.cpp)
flatcrypt_deliverable(sha256_hash     SOURCE SHA256.cpp)
flatcrypt_deliverable(md5_hash        SOURCE MD5.cpp)
flatcrypt_deliverable(md4_hash        SOURCE MD4.cpp)
flatcrypt_deliverable(md2_hash        SOURCE MD2.cpp)
flatcrypt_deliverable(ripemd160_hash  SOURCE RIPEMD160.cpp)
flatcrypt_deliverable(keccak_sponge   SOURCE keccak.cpp)
flatcrypt_deliverable(blake2b_hash    SOURCE blake2b.cpp)
flatcrypt_deliverable(blake2s_hash    SOURCE blake2s.cpp)
flatcrypt_deliverable(poly1305_mac    SOURCE poly1305.cpp)
flatcrypt_deliverable(ghash_tables    SOURCE ghash_portable.cpp)
flatcrypt_deliverable(ghash_carryless SOURCE ghash_clmul.cpp FLAGS -mpclmul -mssse3)
flatcrypt_deliverable(cpu_features    SOURCE cpuid.cpp)
flatcrypt_deliverable(xor_bytes       SOURCE strxor.cpp)
flatcrypt_deliverable(scrypt_kdf      SOURCE scrypt.cpp)
flatcrypt_deliverable(pkcs1_unpad     SOURCE pkcs1_decode.cpp)

add_custom_target(deliverables DEPENDS ${FLATCRYPT_DELIVERABLES})
