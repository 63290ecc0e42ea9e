#pragma once
// The clip routes of the web page: the list and search, one clip's item, its thumbnail, its
// content (inline or as a download, with one byte range; large bodies streamed), a text typed in
// the browser and an uploaded file. Every history call runs on the run's blocking threads; a
// source that is missing or fails answers 500 {"error":"unavailable"} and its own text never
// reaches the browser.

#include <memory>
#include <optional>

#include "core/web/web_router.hpp"
#include "desktop/history/web_clip_source.hpp"

namespace kst::desktop::web {

class WebClipRoutes final : public ::kst::web::WebExtraRoutes {
 public:
  // `source` may be null: web access then runs without clips.
  explicit WebClipRoutes(std::shared_ptr<history::WebClipSource> source) : source_(std::move(source)) {}

  ::kst::web::Task<std::optional<::kst::web::WebReply>> route(const ::kst::web::WebRequest& req,
                                                              std::shared_ptr<::kst::web::WebShared> shared) override;

 private:
  std::shared_ptr<history::WebClipSource> source_;
};

// A clip item as a browser gets it: its id replaced by the web id (registered).
std::string web_clip_item_json(::kst::web::WebShared& shared, history::WebClipItem item);

}  // namespace kst::desktop::web
