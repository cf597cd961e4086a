// The Debian packages describe the effect as the plug-ins do: the long
// description of every binary package in debian/control opens with the
// core's description sentence (the control file is read before any build
// runs, so it cannot be generated; this test keeps the copy true).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/EffectInfo.h"

namespace {

struct Package {
  std::string name;
  std::string synopsis;
  std::string firstParagraph;  // continuation lines joined by single spaces
};

// The binary packages of a control file, with the first paragraph of each
// long description.
std::vector<Package> readPackages(std::istream& in) {
  std::vector<Package> packages;
  std::string line;
  bool inDescription = false;
  bool paragraphDone = false;
  while (std::getline(in, line)) {
    if (line.rfind("Package: ", 0) == 0) {
      packages.push_back({line.substr(9), "", ""});
      inDescription = false;
    } else if (!packages.empty() && line.rfind("Description: ", 0) == 0) {
      packages.back().synopsis = line.substr(13);
      inDescription = true;
      paragraphDone = false;
    } else if (inDescription && !line.empty() && line[0] == ' ') {
      if (line == " .") {
        paragraphDone = true;
      } else if (!paragraphDone) {
        std::string& text = packages.back().firstParagraph;
        text += (text.empty() ? "" : " ") + line.substr(1);
      }
    } else {
      inDescription = false;
    }
  }
  return packages;
}

TEST(Description, EveryDebianPackageOpensWithTheEffectsOwnSentence) {
  std::ifstream control(TW_DEBIAN_CONTROL);
  ASSERT_TRUE(control) << TW_DEBIAN_CONTROL;
  const std::vector<Package> packages = readPackages(control);
  ASSERT_FALSE(packages.empty());
  for (const Package& p : packages) {
    SCOPED_TRACE(p.name);
    EXPECT_FALSE(p.synopsis.empty());
    EXPECT_EQ(p.firstParagraph, tw::kDescription);
  }
}

// The reader itself: a stanza whose first paragraph differs, or is split by
// the paragraph mark, is told apart.
TEST(Description, TheControlReaderTakesTheFirstParagraphOnly) {
  std::istringstream text(
      "Source: s\n\nPackage: a\nArchitecture: any\nDescription: short\n one\n two\n .\n three\n"
      "\nPackage: b\nDescription: other\n four\nDepends: x\n");
  const std::vector<Package> packages = readPackages(text);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].name, "a");
  EXPECT_EQ(packages[0].synopsis, "short");
  EXPECT_EQ(packages[0].firstParagraph, "one two");
  EXPECT_EQ(packages[1].firstParagraph, "four");
}

}  // namespace
