#include <windows.h>

#include <deque>
#include <mutex>

#include "automation/WinSystem_win32.h"
#include "services/HostMailbox.h"

namespace nc {

struct THostMailbox::Impl {
  HWND window = nullptr;
  std::mutex mutex;
  std::deque<Job> jobs;
};

namespace {

constexpr UINT kJobPosted = WM_APP + 0x45;
const wchar_t kWindowClass[] = L"NcParsecHostMailbox";

// One posted message per job, so the window's queue keeps the posting order.
LRESULT CALLBACK MailboxWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kJobPosted) return DefWindowProcW(window, message, wParam, lParam);
  auto* mailbox = reinterpret_cast<THostMailbox::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (mailbox == nullptr) return 0;
  THostMailbox::Job job;
  {
    std::lock_guard<std::mutex> lock(mailbox->mutex);
    if (mailbox->jobs.empty()) return 0;
    job = std::move(mailbox->jobs.front());
    mailbox->jobs.pop_front();
  }
  // The last thing done: the job may destroy the mailbox and its window.
  job();
  return 0;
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
  if (impl_->window) {
    // Messages still queued for the window go with it.
    SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
    DestroyWindow(impl_->window);
  }
}

void THostMailbox::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->jobs.push_back(std::move(job));
  }
  PostMessageW(impl_->window, kJobPosted, 0, 0);
}

std::size_t DeliverPostedJobs() {
  std::size_t ran = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, kJobPosted, kJobPosted, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++ran;
  }
  return ran;
}

}  // namespace nc
