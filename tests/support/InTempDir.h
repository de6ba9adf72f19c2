// A GoogleTest fixture whose temporary directory is the current one for the test's length.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace vfe::test {

class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& Dir() const { return dir_; }

  private:
    TempDir tmp_{"cwd"};
    std::filesystem::path dir_{tmp_.Path()};
    std::filesystem::path old_;
};

} // namespace vfe::test
