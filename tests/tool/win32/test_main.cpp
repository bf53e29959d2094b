// The suites link with -municode, whose entry point is wmain; gmock_main
// brings only main.
#include <gmock/gmock.h>

int wmain(int argc, wchar_t** argv) {
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
