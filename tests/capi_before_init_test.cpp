// The C interface before init: the calls that need the host's callbacks say so, the others
// do no harm. init cannot be undone, so this file holds this one test and never calls it.
#include <gtest/gtest.h>

#include <cstdint>

#include "xpupload.h"

namespace {

TEST(CInterfaceBeforeInit, WorkCallsSayNotInitializedAndTheRestIsHarmless) {
  xpupload_task_params p{};
  p.struct_size = sizeof p;
  char* id = nullptr;
  EXPECT_EQ(xpupload_create_task(&p, &id), XPUPLOAD_E_NOT_INITIALIZED);
  EXPECT_EQ(id, nullptr);
  int64_t size = -1;
  EXPECT_EQ(xpupload_get_file_size("x", &size), XPUPLOAD_E_NOT_INITIALIZED);
  EXPECT_EQ(size, 0);
  uint8_t* states = nullptr;
  size_t count = 0;
  EXPECT_EQ(xpupload_calc_sha("x", &states, &count), XPUPLOAD_E_NOT_INITIALIZED);
  EXPECT_EQ(xpupload_start_calc_sha("x"), XPUPLOAD_E_NOT_INITIALIZED);
  EXPECT_EQ(xpupload_set_ip_config("x", ""), XPUPLOAD_E_NO_CONFIG_PATH);
  EXPECT_EQ(xpupload_start_task("x"), XPUPLOAD_OK);
  EXPECT_EQ(xpupload_is_test_upload_env(), 0);
}

}  // namespace
