#pragma once
// The web view library, reached at run time. Only the window process shows pages, so the program
// does not link the library: loading it (and the libraries it pulls in) costs a process some
// 30 MB of mapped and relocated pages, which the program in the tray would otherwise carry for as
// long as it runs. The window process opens it once and calls it through this table; the
// declarations come from the library's own headers, so every call is checked as if it were linked.

#include <webkit2/webkit2.h>

#include <memory>

#include "core/base/result.hpp"

namespace kst::desktop::shell {

// Every function of the library the windows call (the type getters stand in for the headers'
// cast macros, which would name the library's symbols directly).
#define KST_WEBKIT_FUNCTIONS(X)                                             \
  X(webkit_application_info_new)                                            \
  X(webkit_application_info_set_name)                                       \
  X(webkit_application_info_set_version)                                    \
  X(webkit_application_info_unref)                                          \
  X(webkit_automation_session_set_application_info)                         \
  X(webkit_get_major_version)                                               \
  X(webkit_get_micro_version)                                               \
  X(webkit_get_minor_version)                                               \
  X(webkit_navigation_action_get_navigation_type)                           \
  X(webkit_navigation_action_get_request)                                   \
  X(webkit_navigation_action_is_user_gesture)                               \
  X(webkit_navigation_policy_decision_get_navigation_action)                \
  X(webkit_policy_decision_ignore)                                          \
  X(webkit_script_message_reply_ref)                                        \
  X(webkit_script_message_reply_return_value)                               \
  X(webkit_script_message_reply_unref)                                      \
  X(webkit_security_manager_register_uri_scheme_as_secure)                  \
  X(webkit_settings_set_hardware_acceleration_policy)                       \
  X(webkit_uri_request_get_uri)                                             \
  X(webkit_uri_scheme_request_finish_error)                                 \
  X(webkit_uri_scheme_request_finish_with_response)                         \
  X(webkit_uri_scheme_request_get_path)                                     \
  X(webkit_uri_scheme_request_get_uri)                                      \
  X(webkit_uri_scheme_response_new)                                         \
  X(webkit_uri_scheme_response_set_content_type)                            \
  X(webkit_uri_scheme_response_set_http_headers)                            \
  X(webkit_user_content_manager_add_script)                                 \
  X(webkit_user_content_manager_new)                                        \
  X(webkit_user_content_manager_register_script_message_handler_with_reply) \
  X(webkit_user_script_new)                                                 \
  X(webkit_user_script_unref)                                               \
  X(webkit_web_context_get_security_manager)                                \
  X(webkit_web_context_new_with_website_data_manager)                       \
  X(webkit_web_context_register_uri_scheme)                                 \
  X(webkit_web_context_set_automation_allowed)                              \
  X(webkit_web_context_set_cache_model)                                     \
  X(webkit_web_view_evaluate_javascript)                                    \
  X(webkit_web_view_evaluate_javascript_finish)                             \
  X(webkit_web_view_get_settings)                                           \
  X(webkit_web_view_get_snapshot)                                           \
  X(webkit_web_view_get_snapshot_finish)                                    \
  X(webkit_web_view_get_type)                                               \
  X(webkit_web_view_get_uri)                                                \
  X(webkit_web_view_load_uri)                                               \
  X(webkit_website_data_manager_new)                                        \
  X(webkit_website_data_manager_new_ephemeral)                              \
  X(jsc_value_get_context)                                                  \
  X(jsc_value_is_string)                                                    \
  X(jsc_value_new_string)                                                   \
  X(jsc_value_to_string)                                                    \
  X(soup_message_headers_append)                                            \
  X(soup_message_headers_new)

struct WebKitApi {
#define KST_WEBKIT_MEMBER(name) decltype(&::name) name = nullptr;
  KST_WEBKIT_FUNCTIONS(KST_WEBKIT_MEMBER)
#undef KST_WEBKIT_MEMBER
};

// Opens the library and finds every function; fails with the loader's reason or the first
// function it lacks. The library stays loaded for the rest of the process (it cannot be unloaded
// once a view was made).
Result<std::shared_ptr<const WebKitApi>> webkit_api_load();

}  // namespace kst::desktop::shell
