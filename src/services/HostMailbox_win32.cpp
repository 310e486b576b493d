#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>

#include "automation/WinSystem_win32.h"
#include "services/HostMailbox.h"

namespace nc {

struct THostMailbox::Impl {
  HWND window = nullptr;
  std::mutex mutex;
  std::deque<Job> jobs;
  // A message is on its way that will deliver every job; until then a post asks for one.
  bool messageQueued = false;
  // Cleared when the mailbox goes: a job may destroy it while others wait.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {

constexpr UINT kJobPosted = WM_APP + 0x45;
const wchar_t kWindowClass[] = L"NcParsecHostMailbox";

// One posted message delivers every job that waits, in the posting order: a queue that
// refused a post (it is full) loses no job, as the next post asks again.
LRESULT CALLBACK MailboxWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kJobPosted) return DefWindowProcW(window, message, wParam, lParam);
  auto* mailbox = reinterpret_cast<THostMailbox::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (mailbox == nullptr) return 0;
  const std::shared_ptr<bool> alive = mailbox->alive;
  {
    std::lock_guard<std::mutex> lock(mailbox->mutex);
    mailbox->messageQueued = false;
  }
  for (LRESULT ran = 0;; ++ran) {
    THostMailbox::Job job;
    {
      std::lock_guard<std::mutex> lock(mailbox->mutex);
      if (mailbox->jobs.empty()) return ran;
      job = std::move(mailbox->jobs.front());
      mailbox->jobs.pop_front();
    }
    job();
    // The job may have destroyed the mailbox and its window.
    if (!*alive) return ran + 1;
  }
}

void RegisterMailboxClass(HINSTANCE module) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = MailboxWindowProc;
  wc.hInstance = module;
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);  // "already exists" on the second object is fine
}

}  // namespace

THostMailbox::THostMailbox() : impl_(std::make_unique<Impl>()) {
  const HINSTANCE module = win::CurrentModule();
  RegisterMailboxClass(module);
  impl_->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (impl_->window) SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

THostMailbox::~THostMailbox() {
  *impl_->alive = false;
  if (impl_->window) {
    // Messages still queued for the window go with it.
    SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
    DestroyWindow(impl_->window);
  }
}

void THostMailbox::Post(Job job) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->jobs.push_back(std::move(job));
  if (impl_->messageQueued) return;
  impl_->messageQueued = PostMessageW(impl_->window, kJobPosted, 0, 0) != FALSE;
}

std::size_t DeliverPostedJobs() {
  std::size_t ran = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, kJobPosted, kJobPosted, PM_REMOVE))
    ran += static_cast<std::size_t>(DispatchMessageW(&msg));
  return ran;
}

}  // namespace nc
