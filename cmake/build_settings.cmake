# Values fixed per build. A host profile is a configure preset that sets these cache variables
# (see CMakePresets.json); they end up in the generated header velk_build_settings.h.

set(VELK_PRODUCT_NAME "VELK World Launcher" CACHE STRING "Product name shown in the window title")
set(VELK_COMPANY_NAME "VELK" CACHE STRING "Company name; names the per-user settings folder")
set(VELK_INITIAL_WINDOW_TITLE "VELK" CACHE STRING "Title of the host window before the module sets its own")

# The studio's Ed25519 public key, the one its launcher releases are signed with: the base64 line of
# its public.pem (velk-sign keygen). With a key the launcher takes its own update only with a good
# signature over the patch list and a hash for every file; empty, updates are taken unsigned. The
# local profile carries the local services' TEST key, so a profile for real hosts sets its own.
set(VELK_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 of the release key's SubjectPublicKeyInfo (Ed25519); empty: unsigned updates")
string(LENGTH "${VELK_UPDATE_PUBLIC_KEY}" velk_key_length)
if(VELK_UPDATE_PUBLIC_KEY AND NOT (velk_key_length EQUAL 60 AND VELK_UPDATE_PUBLIC_KEY MATCHES "^MCowBQYDK2VwAyEA[A-Za-z0-9+/]+=$"))
  message(FATAL_ERROR "VELK_UPDATE_PUBLIC_KEY is not an Ed25519 public key: give the line between "
                      "BEGIN PUBLIC KEY and END PUBLIC KEY of the studio's public.pem")
endif()
unset(velk_key_length)
# The game client's patch list under the same key: the list goes ahead only with a good signature
# beside it (<list>.sig) and a hash for every file. A switch of its own, so that a studio can sign its
# launcher releases before its client releases.
option(VELK_SIGNED_CLIENT_LIST "Take the game client's patch list only when signed with VELK_UPDATE_PUBLIC_KEY" OFF)
if(VELK_SIGNED_CLIENT_LIST AND NOT VELK_UPDATE_PUBLIC_KEY)
  message(FATAL_ERROR "VELK_SIGNED_CLIENT_LIST needs the key it checks with: set VELK_UPDATE_PUBLIC_KEY")
endif()
if(VELK_SIGNED_CLIENT_LIST)
  set(VELK_SIGNED_CLIENT_LIST_VALUE true)
else()
  set(VELK_SIGNED_CLIENT_LIST_VALUE false)
endif()

# The most of a service's answer (JSON) the launcher reads into memory; a longer one fails as broken.
set(VELK_MAX_JSON_ANSWER_BYTES 1048576 CACHE STRING "Largest answer body of the service requests, in bytes")
if(NOT VELK_MAX_JSON_ANSWER_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VELK_MAX_JSON_ANSWER_BYTES is not a positive number of bytes: ${VELK_MAX_JSON_ANSWER_BYTES}")
endif()
# A patch list is read whole into memory: one that passes this many bytes is refused, and its
# transfer stops there. An entry that names its hash takes some 150 bytes, so the default holds
# about 400,000 of them; a studio with longer lists raises it.
set(VELK_MAX_LIST_BYTES "67108864" CACHE STRING "Largest patch list taken, in bytes")
if(NOT VELK_MAX_LIST_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VELK_MAX_LIST_BYTES is a number of bytes, not \"${VELK_MAX_LIST_BYTES}\"")
endif()
# The list's entries are found by 32-bit offsets into its bytes.
string(LENGTH "${VELK_MAX_LIST_BYTES}" _velk_list_digits)
if(_velk_list_digits GREATER 10 OR VELK_MAX_LIST_BYTES GREATER 4294967295)
  message(FATAL_ERROR "VELK_MAX_LIST_BYTES is at most 4294967295, not ${VELK_MAX_LIST_BYTES}")
endif()

set(VELK_PRODUCT_VERSION "${PROJECT_VERSION}+${VELK_BUILD_NUMBER}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velk_build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/velk_build_settings.h @ONLY)

# Service hosts of each environment (base addresses: scheme, host, optional port and path). The
# defaults are the local game services on loopback (tools/services-sim); a production profile
# sets real hosts.
set(VELK_LOCAL_SERVICES "http://127.0.0.1:18700" CACHE STRING "Base address of the local game services")
set(VELK_HOST_AUTH_LIVE "${VELK_LOCAL_SERVICES}/env/live" CACHE STRING "Authentication API, live")
set(VELK_HOST_AUTH_LIVEQA "${VELK_LOCAL_SERVICES}/env/liveqa" CACHE STRING "Authentication API, live QA")
set(VELK_HOST_AUTH_QA "${VELK_LOCAL_SERVICES}/env/qa" CACHE STRING "Authentication API, QA (also dev and any other name)")
set(VELK_HOST_WEB_LIVE "${VELK_LOCAL_SERVICES}/web/live" CACHE STRING "Web login host, live")
set(VELK_HOST_WEB_LIVEQA "${VELK_LOCAL_SERVICES}/web/liveqa" CACHE STRING "Web login host, live QA")
set(VELK_HOST_WEB_QA "${VELK_LOCAL_SERVICES}/web/qa" CACHE STRING "Web login host, QA")
set(VELK_HOST_WEB_DEV "${VELK_LOCAL_SERVICES}/web/dev" CACHE STRING "Web login host, dev and any other name")
set(VELK_HOST_CHAIN_LIVE "${VELK_LOCAL_SERVICES}/chain/live" CACHE STRING "Chain API, live")
set(VELK_HOST_CHAIN_TEST "${VELK_LOCAL_SERVICES}/chain/test" CACHE STRING "Chain API, every other environment")
set(VELK_HOST_CONTENT "${VELK_LOCAL_SERVICES}/content" CACHE STRING "Content host, all environments")
# The error-report project's client key: <scheme>://<public key>@<host>[:port][/path]/<project>.
set(VELK_ERROR_REPORT_DSN "http://0123456789abcdef0123456789abcdef@127.0.0.1:18700/sentry/1"
    CACHE STRING "Error-report client key (DSN)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/velk_service_hosts.h.in
               ${CMAKE_BINARY_DIR}/generated/velk_service_hosts.h @ONLY)
