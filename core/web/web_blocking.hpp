#pragma once
// Runs a blocking call (the clip history, a file) off the server's I/O threads and resumes the
// request's task with its result on the task's own executor. The call runs on the run's blocking
// threads (`WebShared::run_blocking`), or inline where the state has none (a router driven
// without a server). A call that throws answers none: the route treats it as a failed source.

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/web/web_http.hpp"
#include "core/web/web_shared.hpp"

namespace kst::web {

namespace detail {
template <class F>
std::optional<std::invoke_result_t<F&>> web_call_caught(F& f) {
  try {
    return std::optional<std::invoke_result_t<F&>>(f());
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace detail

template <class F>
Task<std::optional<std::invoke_result_t<F&>>> web_blocking(WebShared& shared, F f) {
  using R = std::optional<std::invoke_result_t<F&>>;
  if (!shared.run_blocking) co_return detail::web_call_caught(f);
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      [&shared, ex](auto handler, F call) {
        using H = decltype(handler);
        auto h = std::make_shared<H>(std::move(handler));
        auto fn = std::make_shared<F>(std::move(call));
        shared.run_blocking([h, fn, ex] {
          auto result = std::make_shared<R>(detail::web_call_caught(*fn));
          boost::asio::post(ex, [h, result] { (*h)(std::move(*result)); });
        });
      },
      boost::asio::use_awaitable, std::move(f));
}

}  // namespace kst::web
