// The update window on Win32. As in the classic desktop toolkits, the task bar
// button belongs to a hidden application window that owns the update window:
// the button shows the application title, the title bar the window caption.
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <commctrl.h>

#include <cstdlib>

#include "app/window_backend.h"
#include "platform/win32/utf16.h"

namespace versao {

namespace {

const wchar_t kApplicationClass[] = L"TApplication";
const wchar_t kWindowClass[] = L"Tnfversao";
constexpr int kDesignDpi = 96;

// One window procedure, Dispatch, serves both top-level windows and finds this object through a
// pointer stored in each. SetApplicationTitle has to come before CreateMainWindow, because it
// creates the window that will own the main one.
class Win32Backend : public WindowBackend {
 public:
  Win32Backend() : instance_(GetModuleHandleW(nullptr)) {
    // Registers the progress bar class, without which creating bar_ could fail.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (dpi_ <= 0) dpi_ = kDesignDpi;
    RegisterClasses();
  }

  // DestroyWindows clears the handles, so running it again here after an explicit call does
  // nothing. The font is deleted after the window that was given it.
  ~Win32Backend() override {
    DestroyWindows();
    if (font_ != nullptr) DeleteObject(font_);
  }

  void SetApplicationTitle(const std::string& title) override {
    title_ = ToUtf16(title);
    if (application_ == nullptr) {
      // A zero-sized window, shown later, that carries the task bar button.
      application_ =
          CreateWindowExW(0, kApplicationClass, title_.c_str(),
                          WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                          GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                          0, nullptr, nullptr, instance_, this);
    } else {
      SetWindowTextW(application_, title_.c_str());
    }
  }

  void CreateMainWindow(const std::string& caption, WindowEvents& events) override {
    events_ = &events;
    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT frame{0, 0, Scaled(kClientWidth), Scaled(kClientHeight)};
    // Grows the client size to the outer size. Left and top become negative, so the width and
    // height passed below are differences.
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    main_ = CreateWindowExW(0, kWindowClass, ToUtf16(caption).c_str(), style, CW_USEDEFAULT,
                            CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                            application_, nullptr, instance_, this);
    bar_height_ = Scaled(kClientHeight);
    // Created without WS_VISIBLE, so the bar stays hidden until ShowBar.
    bar_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, 0, 0, Scaled(kClientWidth),
                           bar_height_, main_, nullptr, instance_, nullptr);
    SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar_, PBM_SETPOS, 0, 0);
    // Designed as "MS Sans Serif" 8 pt; nothing in the window shows text.
    font_ = CreateFontW(-MulDiv(11, dpi_, kDesignDpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH, L"MS Sans Serif");
    SendMessageW(main_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    PlaceBar();
  }

  void ShowMainWindow() override {
    // wWinMain drops its show command, so it is read from the startup data, where wShowWindow
    // counts only if its flag is set.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
    // Shown without activation, which is left for the main window to receive.
    if (application_ != nullptr) ShowWindow(application_, SW_SHOWNOACTIVATE);
    const bool minimized =
        show == SW_MINIMIZE || show == SW_SHOWMINIMIZED || show == SW_SHOWMINNOACTIVE;
    if (minimized) {
      // The window shows once the user restores the task bar button; the
      // activation that comes then starts the update.
      ShowWindow(main_, SW_SHOWNA);
      ShowWindow(application_, SW_MINIMIZE);
      return;
    }
    // Whatever is not maximised becomes a normal show, so a process started with SW_HIDE still
    // shows its window.
    if (show != SW_SHOWMAXIMIZED && show != SW_MAXIMIZE) show = SW_SHOWNORMAL;
    // Activation can arrive inside this call, and Activated is called straight from it, so a whole
    // update may run before ShowWindow returns.
    ShowWindow(main_, show);
    if (GetActiveWindow() != main_) SetForegroundWindow(main_);
  }

  void SetCaption(const std::string& text) override {
    SetWindowTextW(main_, ToUtf16(text).c_str());
  }

  // WM_QUIT is removed from the queue here, so the return value is the one trace of it: a caller
  // that drops it loses the termination request.
  bool ProcessPending() override {
    bool took_termination = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        took_termination = true;
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return took_termination;
  }

  bool HandleOneEvent() override {
    MSG message;
    const BOOL result = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW gives 0 for WM_QUIT and -1 for an error. Both end the loop, since retrying after
    // an error could spin forever.
    if (result == 0 || result == -1) return true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    return false;
  }

  // MessageBoxW runs its own message loop, so this object's handlers, Activated included, can be
  // entered before it returns.
  void ShowBox(const std::string& title, const std::string& text, BoxIcon icon) override {
    const UINT flags = MB_OK | (icon == BoxIcon::kError ? MB_ICONERROR : 0);
    MessageBoxW(main_ != nullptr ? main_ : application_, ToUtf16(text).c_str(),
                ToUtf16(title).c_str(), flags);
  }

  void PostTermination() override { PostQuitMessage(0); }

  // Destroying main_ destroys its child bar_ too. Clearing the handles makes a second call
  // harmless.
  void DestroyWindows() override {
    if (main_ != nullptr) DestroyWindow(main_);
    if (application_ != nullptr) DestroyWindow(application_);
    main_ = application_ = bar_ = nullptr;
  }

  void ShowBar() override {
    ShowWindow(bar_, SW_SHOWNA);
    PlaceBar();
  }

  void SetBarRange(std::int32_t min, std::int32_t max) override {
    min_ = min;
    max_ = max;
    SendMessageW(bar_, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
    // The same position fills a different width under a new range, so it is sent even if the pixel
    // count is unchanged.
    SendBarPosition(true);
  }

  void SetBarPosition(std::int32_t position) override {
    position_ = position;
    SendBarPosition(false);
  }

 private:
  // MulDiv rounds to nearest: at 144 dpi a design width of 432 becomes 648, and a height of 17
  // becomes 26 (25.5 rounded up).
  int Scaled(int design) const { return MulDiv(design, dpi_, kDesignDpi); }

  void RegisterClasses() {
    HICON icon = LoadIconW(instance_, L"MAINICON");
    WNDCLASSEXW application{};
    application.cbSize = sizeof(application);
    application.lpfnWndProc = &Win32Backend::Dispatch;
    application.hInstance = instance_;
    application.hIcon = icon;
    application.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    application.lpszClassName = kApplicationClass;
    RegisterClassExW(&application);
    WNDCLASSEXW window = application;
    // Windows takes a system colour as its index plus one, so that index 0 differs from no brush.
    window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window.lpszClassName = kWindowClass;
    RegisterClassExW(&window);
  }

  // The bar lies along the bottom edge at its own height, across the width.
  void PlaceBar() {
    if (main_ == nullptr || bar_ == nullptr) return;
    RECT client;
    GetClientRect(main_, &client);
    bar_width_ = client.right - client.left;
    // The top edge follows the client height: with a bar 17 high, a client area 100 high puts it
    // at 83. The width kept above feeds the pixel count in SendBarPosition.
    MoveWindow(bar_, 0, client.bottom - bar_height_, bar_width_, bar_height_, TRUE);
  }

  // Runs for every block of a download: the control is told only when the
  // filled width changes by a pixel or more.
  void SendBarPosition(bool always) {
    // Widened to 64 bits before subtracting, as neither the span nor the product below need fit in
    // 32.
    const long long span = static_cast<long long>(max_) - min_;
    long long shown = position_ < min_ ? min_ : (position_ > max_ ? max_ : position_);
    // With range 0 to 1000000 and width 432, position 2309 gives 0 pixels and 2310 gives 1, so
    // blocks that end below 2310 send nothing new. An empty range gives 0 instead of dividing by
    // zero.
    const long long pixels = span <= 0 ? 0 : (shown - min_) * (bar_width_ + 1) / span;
    // Both ends of the range are sent regardless, so that start and finish show exactly.
    if (!always && pixels == shown_pixels_ && position_ != max_ && position_ != min_) return;
    shown_pixels_ = pixels;
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
  }

  // While CreateWindowExW runs, main_ or application_ is still null, so creation messages match
  // neither branch and get the default handling.
  LRESULT Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (window == main_) {
      switch (message) {
        case WM_ACTIVATE:
          // Default handling, which sets the keyboard focus, goes first because Activated may not
          // return until the update is over.
          DefWindowProcW(window, message, wparam, lparam);
          if (LOWORD(wparam) != WA_INACTIVE && events_ != nullptr) events_->Activated();
          return 0;
        case WM_SIZE:
          PlaceBar();
          return 0;
        case WM_CLOSE:
          // A close request is a termination request; the window itself stays
          // until the message loop has ended.
          PostQuitMessage(0);
          return 0;
        case WM_SYSCOMMAND:
          // The system uses the low four bits of wparam itself, so they are masked off. Minimising
          // the owner hides the main window with it and leaves the task bar button to restore
          // both.
          if ((wparam & 0xFFF0) == SC_MINIMIZE && application_ != nullptr) {
            ShowWindow(application_, SW_MINIMIZE);
            return 0;
          }
          break;
      }
    } else if (window == application_) {
      switch (message) {
        case WM_ACTIVATE:
          // Activation is handed on to the main window once that is visible. Activating it while
          // hidden would report Activated, and so start the update, too early.
          if (LOWORD(wparam) != WA_INACTIVE && main_ != nullptr && IsWindowVisible(main_)) {
            SetActiveWindow(main_);
          }
          return 0;
        case WM_CLOSE:
          PostQuitMessage(0);
          return 0;
      }
    }
    switch (message) {
      case WM_QUERYENDSESSION:
        // Agrees to the end of the session at any time, even during an update.
        return TRUE;
      case WM_ENDSESSION:
        // A zero wparam means the session is not ending after all, and the run goes on.
        if (wparam) {
          // The session ends now: nothing more of the update runs.
          DestroyWindows();
          // std::exit does not unwind the stack, so destructors of RunVersao's locals do not run;
          // hence the explicit DestroyWindows above.
          std::exit(0);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK Dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The pointer given to CreateWindowExW arrives with this message. Messages sent before it find
    // no pointer and take the default handling below.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    try {
      return self->Handle(window, message, wparam, lparam);
    } catch (...) {
      // Failures never cross into the system's code; handlers show their own.
      return 0;
    }
  }

  HINSTANCE instance_;
  int dpi_ = kDesignDpi;
  std::wstring title_;
  WindowEvents* events_ = nullptr;
  HWND application_ = nullptr;
  HWND main_ = nullptr;
  HWND bar_ = nullptr;
  HFONT font_ = nullptr;
  int bar_height_ = kClientHeight;
  // In unscaled design units until PlaceBar measures the client area.
  int bar_width_ = kClientWidth;
  std::int32_t min_ = 0;
  std::int32_t max_ = 100;
  std::int32_t position_ = 0;
  // No computed pixel count is negative, so -1 lets the first position through.
  long long shown_pixels_ = -1;
};

}  // namespace

std::unique_ptr<WindowBackend> CreateWindowBackend() {
  return std::make_unique<Win32Backend>();
}

}  // namespace versao
