#pragma once
// Runs a blocking call (the clip history, a file) off the server's I/O threads and resumes the
// request's task with its result on the task's own executor. The call runs on the run's blocking
// threads (`WebShared::run_blocking`), or inline where the state has none (a router driven
// without a server). A call that throws answers none: the route treats it as a failed source.
//
// Not a coroutine itself, and it takes the call by reference: g++ 12 destroys temporaries of a
// co_await expression twice, so callers name their call first and the call is moved into shared
// ownership here, before anything suspends.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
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
Task<std::optional<std::invoke_result_t<F&>>> web_blocking(WebShared& shared, F& f) {
  using R = std::optional<std::invoke_result_t<F&>>;
  auto call = std::make_shared<F>(std::move(f));
  std::function<void(std::function<void()>)>* run = shared.run_blocking ? &shared.run_blocking : nullptr;
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      [run, call](auto handler) {
        using H = decltype(handler);
        auto ex = boost::asio::get_associated_executor(handler);
        auto h = std::make_shared<H>(std::move(handler));
        auto job = [h, call, ex] {
          auto result = std::make_shared<R>(detail::web_call_caught(*call));
          boost::asio::post(ex, [h, result] { (*h)(std::move(*result)); });
        };
        if (run)
          (*run)(std::move(job));
        else
          job();
      },
      boost::asio::use_awaitable);
}

}  // namespace kst::web
