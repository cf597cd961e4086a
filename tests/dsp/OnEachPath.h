// A fixture that runs each of its tests once per instruction-set path of
// the dot products, the path forced in this process; a path the processor
// cannot run is skipped. Instantiate a suite with TW_ON_EACH_PATH(Suite).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dsp/StereoFir.h"

namespace twtest {

class OnEachPath : public ::testing::TestWithParam<tw::FirPath> {
 protected:
  void SetUp() override {
    before = tw::firPath();
    if (!tw::forceFirPath(GetParam())) {
      GTEST_SKIP() << "this processor has no " << tw::firPathName(GetParam()) << " path";
    }
    ASSERT_EQ(tw::firPath(), GetParam());
  }
  void TearDown() override { tw::forceFirPath(before); }

 private:
  tw::FirPath before = tw::FirPath::kSse;
};

inline std::string firPathTestName(const ::testing::TestParamInfo<tw::FirPath>& info) {
  return tw::firPathName(info.param);
}

}  // namespace twtest

#define TW_ON_EACH_PATH(Suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Paths, Suite, ::testing::ValuesIn(tw::kAllFirPaths), \
                           ::twtest::firPathTestName)
