#pragma once
// The phone page (page/index.html, page/app.js, page/app.css), built into the program by
// embed_page.cmake and served from memory at "/", "/assets/app.js" and "/assets/app.css".

#include "core/web/web_shared.hpp"

namespace kst::desktop::web {

::kst::web::WebPageFiles web_page_files();

}  // namespace kst::desktop::web
