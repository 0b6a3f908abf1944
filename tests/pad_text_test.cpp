// pad_text_test.cpp: the on-screen pad's catalogues: complete in every language, mnemonics that
// can be told apart, and the choice of a language.
#include "pad_text.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "text/utf.h"

namespace companion {
namespace {

const PadTextKey kButtons[] = {TEXT_OK, TEXT_UNDO, TEXT_CLEAR, TEXT_CANCEL};

TEST(PadText, EveryCatalogueHasEveryKey) {
    std::size_t count = 0;
    const PadCatalogue* catalogues = PadCatalogues(&count);
    std::set<std::string> tags, names;
    for (int k = 0; k < TEXT_KEY_COUNT; ++k) {
        const std::string name = PadTextKeyName(static_cast<PadTextKey>(k));
        EXPECT_FALSE(name.empty()) << "key " << k << " has no name";
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
    }
    for (std::size_t i = 0; i < count; ++i) {
        const PadCatalogue& c = catalogues[i];
        SCOPED_TRACE(c.tag);
        EXPECT_TRUE(tags.insert(c.tag).second) << "a second catalogue";
        for (int k = 0; k < TEXT_KEY_COUNT; ++k) {
            const char* text = c.texts[k];
            SCOPED_TRACE(PadTextKeyName(static_cast<PadTextKey>(k)));
            ASSERT_NE(text, nullptr) << "missing";
            EXPECT_NE(text[0], 0) << "empty";
            EXPECT_NO_THROW(Utf8ToUtf16(text)) << "not UTF-8";
        }
        const std::string countdown = c.texts[TEXT_COUNTDOWN];
        EXPECT_NE(countdown.find("{n}"), std::string::npos);
        EXPECT_EQ(countdown.find("{n}"), countdown.rfind("{n}"));
        EXPECT_NE(std::string(c.texts[TEXT_TITLE]).find("Velsig"), std::string::npos);
        // One mnemonic a button, none shared: Alt+letter must reach one control.
        std::set<VlqxChar> mnemonics;
        for (PadTextKey b : kButtons) {
            const VlqxString label = Utf8ToUtf16(c.texts[b]);
            const std::size_t at = label.find(VlqxChar('_'));
            ASSERT_NE(at, VlqxString::npos) << c.texts[b] << " has no mnemonic";
            ASSERT_LT(at + 1, label.size()) << c.texts[b];
            EXPECT_EQ(label.find(VlqxChar('_'), at + 1), VlqxString::npos) << c.texts[b];
            VlqxChar m = label[at + 1];
            if (m >= 'a' && m <= 'z') m = static_cast<VlqxChar>(m - 'a' + 'A');
            EXPECT_TRUE(mnemonics.insert(m).second) << c.texts[b] << " shares its mnemonic";
        }
    }
    const std::set<std::string> wanted = {"en", "de", "fr", "es", "it",
                                          "nl", "pt", "pl", "ja", "ar"};
    for (const std::string& tag : wanted) EXPECT_EQ(tags.count(tag), 1u) << tag;
    EXPECT_EQ(std::string(catalogues[0].tag), "en") << "the fallback comes first";
}

TEST(PadText, TheHostsTagWinsThenTheSystemsThenEnglish) {
    struct Case {
        const char* host;
        const char* system;
        const char* chosen;
    };
    const Case cases[] = {
        {"de", "", "de"},
        {"pt-BR", "", "pt"},
        {"DE-ch", "fr_FR.UTF-8", "de"},
        {"", "fr_FR.UTF-8", "fr"},
        {"", "ja_JP", "ja"},
        {"", "ar-EG", "ar"},
        {"", "C", "en"},
        {"", "", "en"},
        {"sv", "de_DE.UTF-8", "en"},  // the host chose a language there is no catalogue for
        {"x-private", "", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.system);
        EXPECT_EQ(std::string(PadCatalogueFor(c.host, c.system).tag), c.chosen);
    }
    EXPECT_TRUE(PadCatalogueFor("ar", "").rightToLeft);
    EXPECT_FALSE(PadCatalogueFor("he", "").rightToLeft) << "English, left to right";
}

TEST(PadText, CountdownReasonsAndWin32Labels) {
    const PadCatalogue& en = PadCatalogueFor("en", "");
    EXPECT_EQ(PadCountdownText(en, 7), "Time left: 7 s");
    EXPECT_EQ(PadCountdownText(PadCatalogueFor("ja", ""), 10), "残り時間: 10 秒");
    EXPECT_STREQ(PadWhyText(en, RULE_HOLDS), en.texts[TEXT_READY]);
    EXPECT_STREQ(PadWhyText(en, RULE_SHORT_PATH), en.texts[TEXT_WHY_SHORT_PATH]);
    EXPECT_STREQ(PadWhyText(en, RULE_QUICK), en.texts[TEXT_WHY_QUICK]);
    EXPECT_EQ(PadWin32Label("C_lear"), "C&lear");
    EXPECT_EQ(PadWin32Label("R&D _OK"), "R&&D &OK");
}

}  // namespace
}  // namespace companion
