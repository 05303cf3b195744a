// A token's run-time value is freed while the tokens below it are still in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/kvrcontained.h"
#include "engine/values/kvrexpr.h"

namespace kvr {
namespace {

// On being freed, records the names of the tokens it finds below its own token.
class TWatchingValue : public TKVRContainedValue {
 public:
  TWatchingValue(TKVRExprToken& Token, std::vector<std::u16string>& Seen)
      : TKVRContainedValue(0), FToken(Token), FSeen(Seen) {}
  ~TWatchingValue() override {
    std::u16string Below = FToken.Name() + u":";
    if (FToken.LeftToken()) Below += FToken.LeftToken()->Name();
    if (FToken.RightToken()) Below += FToken.RightToken()->Name();
    for (int32_t I = 0; I < FToken.NumArguments(); ++I)
      if (FToken.ArgumentTokens(I)) Below += FToken.ArgumentTokens(I)->Name();
    FSeen.push_back(Below);
  }

 private:
  TKVRExprToken& FToken;
  std::vector<std::u16string>& FSeen;
};

std::unique_ptr<TKVRExprToken> Named(std::u16string Name, std::vector<std::u16string>& Seen) {
  auto Token = std::make_unique<TKVRExprToken>();
  Token->SetName(std::move(Name));
  Token->SetValue(std::make_unique<TWatchingValue>(*Token, Seen));
  return Token;
}

TEST(TokenValues, EachValueIsFreedBeforeTheTokensBelowItGo) {
  std::vector<std::u16string> Seen;
  {
    // Q(L, R, A(B, C)): a value at every level.
    std::unique_ptr<TKVRExprToken> Root = Named(u"Q", Seen);
    Root->SetLeftToken(Named(u"L", Seen));
    Root->SetRightToken(Named(u"R", Seen));
    TKVRExprToken* A = Root->AddArgument(Named(u"A", Seen));
    A->AddArgument(Named(u"B", Seen));
    A->AddArgument(Named(u"C", Seen));
  }
  ASSERT_EQ(Seen.size(), 6u);
  EXPECT_EQ(Seen[0], u"Q:LRA");
  std::vector<std::u16string> Rest(Seen.begin() + 1, Seen.end());
  std::sort(Rest.begin(), Rest.end());
  EXPECT_EQ(Rest, (std::vector<std::u16string>{u"A:BC", u"B:", u"C:", u"L:", u"R:"}));
}

}  // namespace
}  // namespace kvr
