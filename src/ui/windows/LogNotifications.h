// The log toasts: one small notice per log entry that is not a debug entry,
// stacked in the top-right corner of the main window, newest on top. A toast
// shows for 5 s of unhovered time, then fades out over 0.7 s; resting the
// pointer on it holds it fully visible, a click dismisses it. Main thread
// only, inside the frame (drawn last, over every window).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Log.h"

inline constexpr std::int64_t kToastVisibleNs = 5'000'000'000;
inline constexpr std::int64_t kToastFadeNs = 700'000'000;
inline constexpr std::int64_t kToastLifetimeNs = kToastVisibleNs + kToastFadeNs;

// Ages and draws g_logNotifications. Ageing comes first and counts the
// log's steady time since the last frame (time without frames counts, time
// hovered does not); a toast is removed once it has been seen for 5.7 s.
void RenderLogNotifications();

// The opacity of a toast that has been seen for `shownNs`: 1 up to 5 s,
// then 1 - t^2 (3 - 2t) over the next 0.7 s, 0 after.
float ToastAlpha(std::int64_t shownNs);

namespace LogNotifications {

// What the last RenderLogNotifications drew, newest first.
struct DrawnToast {
    std::string message;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float alpha = 0.0f;
};
const std::vector<DrawnToast>& LastDrawnForTesting();
void ResetForTesting();

} // namespace LogNotifications
