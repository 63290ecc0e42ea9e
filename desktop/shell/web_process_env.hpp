#pragma once
// The switches WebKit and its script engine read from the environment, for pages like ours: small,
// local, a few polls a second and little allocation. The web process inherits them from the
// process that makes the web context, so they are set there before its first web view.

namespace kst::desktop::shell {

// Sets each switch unless the environment already holds it (a value the user set stays). Call it
// before any other thread starts: the environment is not safe to change beside a reader.
void web_process_env_apply();

}  // namespace kst::desktop::shell
