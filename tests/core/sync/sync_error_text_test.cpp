/*
 * Checks the sentences shown to a user in place of raw sync errors. Known system codes and known
 * phrases map to advice, and other errors are shown as they are behind the name of the step that
 * failed. Failures of a poll that should pass by themselves have a separate function, which says
 * what is being waited for.
 */
#include "core/sync/sync_error_text.hpp"

#include <gtest/gtest.h>

#include "core/storage/webdav_errors.hpp"

namespace kst::sync {
namespace {

// A search for part of a number would go wrong here: "errno 122" begins like "errno 1" and 22
// begins with a 2. So 122 must give the storage text, while 22 and 112 must match nothing.
TEST(SyncErrorUserText, MapsOsCodesByWholeNumber) {
  // The sentences are written out in full, so a change of wording has to be made here too.
  const std::string storage = "This device is out of storage. Free disk space, then copy the clip again.";
  const std::string missing =
      "Your sync folder is missing: it may have moved, or your cloud app is not running. Re-pick the folder in "
      "Settings if it moved.";
  const std::string denied =
      "Can't read your sync folder: permission was denied. Make sure the folder still exists and this app is allowed "
      "to open it.";
  struct Case {
    const char* error;
    std::string want;
  };
  // Codes are read in both spellings, "os error 2" and "errno 2". The last two rows carry no code
  // and are recognised by their text.
  const Case cases[] = {
      {"io error: No such file or directory (os error 2)", missing},
      {"io error: No such file or directory (errno 2)", missing},
      {"io error: No space left on device (errno 28)", storage},
      {"io error: Disk quota exceeded (errno 122)", storage},
      {"io error: Permission denied (errno 13)", denied},
      {"io error: Operation not permitted (errno 1)", denied},
      {"io error: Invalid argument (errno 22)", "Sync problem while poll: io error: Invalid argument (errno 22)"},
      {"io error: Host is down (errno 112)", "Sync problem while poll: io error: Host is down (errno 112)"},
      {"NEED AUTHENTICATOR", std::string("Can't read your sync folder: your cloud app's sign-in (for example "
                                         "Nextcloud) has expired. Open that app, or System Settings, and sign in "
                                         "again -- syncing resumes on its own once it is fixed.")},
      {"The native clipboard is not accessible due to being held by another party.",
       "Another app is holding the clipboard, so Kestralon could not write to it (a remote-desktop session, Office, "
       "or a clipboard manager are the usual causes). The clip is safe in your history -- click it to copy."},
  };
  // The step name "poll" shows up in the fallback sentence but not in the mapped ones.
  for (const auto& c : cases) EXPECT_EQ(sync_error_user_text("poll", c.error), c.want) << c.error;
}

// A folder that is busy for now waits for the app that fills it; a WebDAV server says so itself.
TEST(SyncErrorUserText, APollThatFailsForNowNamesWhatItWaitsFor) {
  // Code 11 means try again, so the text speaks of waiting and not of a problem.
  EXPECT_EQ(sync_poll_transient_text("io error: Resource temporarily unavailable (errno 11)"), kCloudAppWaitingText);
  // The raw error also holds the request and its address; the result is the fixed sentence without
  // them.
  EXPECT_EQ(
      sync_poll_transient_text("io error: webdav: the server did not answer in time (PROPFIND http://h/dav/clips/)"),
      storage::kWebdavTimedOutSentence);
}

}  // namespace
}  // namespace kst::sync
