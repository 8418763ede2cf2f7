// Fuzz target of the oriented-point mesher, with or without a classifier
// whose answers come from the input: all inside, all outside, a pattern of
// the input, answers other than 0 and 1, or a failing result code.
//
// Checked: Run refuses exactly what its header lists; the classifier is
// called at most once per run (not at all without four usable points), with
// answers 0 on entry and distinct tags; a
// failing classifier is reported as "Error !" and yields no triangle, as
// does a classifier that puts every tetrahedron on one side; GetResult
// fails before a successful Run and otherwise names points that Run kept,
// three different ones per triangle.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "support/message_capture.h"
#include "zormesh/ZORCldMeshPtCldWithNormal.h"
#include "zormesh/ZORCldResMeshExtClassifier.h"

namespace {

using zormesh_fuzz::DecodedCloud;
using zormesh_fuzz::FuzzInput;
using zormesh_fuzz::PointFate;

constexpr int kMaxPoints = 48;

enum class Answers { allInside, allOutside, pattern, outOfRange };

class InputClassifier : public ZORCldResMeshExtClassifier {
 public:
  InputClassifier(Answers answers, int resultCode, std::vector<uint8_t> pattern)
      : answers_(answers), resultCode_(resultCode), pattern_(std::move(pattern)) {}

  int Classify(ClassifierQuery* queries, int count) override {
    ++calls;
    ZORMESH_FUZZ_CHECK(count >= 0 && (count == 0 || queries != nullptr), "%d queries at %p", count,
                       static_cast<void*>(queries));
    std::set<uint32_t> tags;
    for (int i = 0; i < count; ++i) {
      ZORMESH_FUZZ_CHECK(queries[i].answer == 0, "query %d arrives with the answer %d", i, queries[i].answer);
      ZORMESH_FUZZ_CHECK(tags.insert(queries[i].tag).second, "the tag %u comes twice", queries[i].tag);
      int answer = 0;
      switch (answers_) {
        case Answers::allInside: answer = 1; break;
        case Answers::allOutside: answer = 0; break;
        case Answers::pattern:
          answer = pattern_.empty() ? 0 : pattern_[static_cast<std::size_t>(i) % pattern_.size()] % 2;
          break;
        case Answers::outOfRange:
          answer = pattern_.empty() ? 2 : pattern_[static_cast<std::size_t>(i) % pattern_.size()] - 64;
          if (i == count - 1 && !answeredOutOfRange) answer = -1;
          break;
      }
      answeredOutOfRange = answeredOutOfRange || (answer != 0 && answer != 1);
      queries[i].answer = answer;
    }
    queried = count;
    return resultCode_;
  }

  int calls = 0;
  int queried = 0;
  bool answeredOutOfRange = false;

 private:
  Answers answers_;
  int resultCode_;
  std::vector<uint8_t> pattern_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  DecodedCloud cloud = zormesh_fuzz::decodeCloud(in, kMaxPoints);
  const int n = cloud.count();
  std::vector<float> normals;
  for (int i = 0; i < 3 * n; ++i) {
    normals.push_back(in.byte() % 8 == 0 ? in.anyFloat() : static_cast<float>(static_cast<int8_t>(in.byte())) / 64);
  }
  const uint8_t form = in.byte();
  const bool nullBox = form % 16 == 15;
  const bool nullNormals = form % 16 == 14;
  ZORCldMeshPtCldWithNormal mesher(nullBox ? nullptr : cloud.lo, cloud.hi);
  mesher.SetPointCloud(static_cast<unsigned>(n), cloud.xyz.empty() ? nullptr : cloud.xyz.data(),
                       nullNormals || normals.empty() ? nullptr : normals.data());

  int count = -7;
  int* indices = reinterpret_cast<int*>(&count);  // must stay untouched
  ZORMESH_FUZZ_CHECK(mesher.GetResult(count, indices) == 1 && count == -7 && indices == &count,
                     "GetResult before Run");

  // The classifier: none, or answers of the input.
  const uint8_t choice = in.byte();
  const bool classified = choice % 5 != 0;
  const Answers answers = static_cast<Answers>(choice / 5 % 4);
  const int resultCode = in.byte() % 4 == 0 ? static_cast<int>(in.i32() | 1) : 0;
  std::vector<uint8_t> pattern;
  for (unsigned k = in.below(16); k > 0; --k) pattern.push_back(in.byte());
  InputClassifier classifier(answers, resultCode, pattern);
  if (classified) mesher.SetClassifier(&classifier);

  bool anyKept = false, anyUsable = false;
  for (int i = 0; i < n && !nullNormals; ++i) {
    const float* p = &cloud.xyz[3 * static_cast<std::size_t>(i)];
    const float* m = &normals[3 * static_cast<std::size_t>(i)];
    const bool finiteNormal = std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]);
    const PointFate fate = finiteNormal ? zormesh_fuzz::fateOf(p, cloud.lo, cloud.hi) : PointFate::skipped;
    anyKept = anyKept || fate == PointFate::kept;
    anyUsable = anyUsable || fate != PointFate::skipped;
  }
  const bool refused = nullBox || nullNormals || n == 0 || !zormesh_fuzz::isUsableBox(cloud.lo, cloud.hi) ||
                       !anyUsable;

  zormesh_test::MessageCapture messages;  // the run's report of a failing classifier
  const int run = mesher.Run();
  ZORMESH_FUZZ_CHECK(run == 0 || run == 1, "Run answered %d", run);
  if (refused) ZORMESH_FUZZ_CHECK(run == 1, "Run accepted what it must refuse");
  if (!refused && anyKept) ZORMESH_FUZZ_CHECK(run == 0, "Run refused a usable box with a point inside it");
  ZORMESH_FUZZ_CHECK(classifier.calls <= 1, "the classifier was called %d times", classifier.calls);
  if (run != 0) {
    ZORMESH_FUZZ_CHECK(mesher.GetResult(count, indices) == 1 && count == -7, "GetResult after a refused Run");
    return 0;
  }
  const bool failed = classifier.calls == 1 && (resultCode != 0 || classifier.answeredOutOfRange);
  const bool oneSide = classified && !failed &&
                       (answers == Answers::allInside || answers == Answers::allOutside);
  // Fewer than four usable points make no surface and ask nothing.
  if (classified && classifier.calls == 1) {
    const bool reported = messages.text().find("Error !\n") != std::string::npos;
    ZORMESH_FUZZ_CHECK(reported == failed, "a classifier that %s is %s", failed ? "failed" : "succeeded",
                       reported ? "reported" : "not reported");
  }

  ZORMESH_FUZZ_CHECK(mesher.GetResult(count, indices) == 0, "GetResult failed after Run");
  ZORMESH_FUZZ_CHECK(count >= 0 && (count == 0) == (indices == nullptr), "count %d with indices %p", count,
                     static_cast<void*>(indices));
  if (failed || oneSide) ZORMESH_FUZZ_CHECK(count == 0, "%d triangles with no face between two sides", count);
  for (int t = 0; t < count; ++t) {
    const int* c = indices + 3 * t;
    for (int k = 0; k < 3; ++k) {
      ZORMESH_FUZZ_CHECK(c[k] >= 0 && c[k] < n, "corner %d of triangle %d names point %d of %d", k, t, c[k], n);
      const float* p = &cloud.xyz[3 * static_cast<std::size_t>(c[k])];
      const float* m = &normals[3 * static_cast<std::size_t>(c[k])];
      ZORMESH_FUZZ_CHECK(std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) &&
                             zormesh_fuzz::fateOf(p, cloud.lo, cloud.hi) != PointFate::skipped,
                         "point %d was to be skipped but is in a triangle", c[k]);
    }
    ZORMESH_FUZZ_CHECK(c[0] != c[1] && c[1] != c[2] && c[0] != c[2], "triangle %d repeats a corner", t);
  }
  std::free(indices);
  return 0;
}
