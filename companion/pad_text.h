// pad_text.h: every text the signer sees on the on-screen pad, by key, in each language the pad
// has a catalogue for.
#pragma once

#include <string>

#include "pad_model.h"

namespace companion {

enum PadTextKey {
    TEXT_TITLE,
    TEXT_OK,  ///< button labels carry one '_' before their mnemonic
    TEXT_UNDO,
    TEXT_CLEAR,
    TEXT_CANCEL,
    TEXT_AREA_NAME,  ///< the signing area's accessible name and description
    TEXT_AREA_DESCRIPTION,
    TEXT_DOCUMENT_NAME,  ///< the shown document text's accessible name
    TEXT_WHY_EMPTY,      ///< why OK is disabled, one per RuleShortfall
    TEXT_WHY_FEW_STROKES,
    TEXT_WHY_SHORT_PATH,
    TEXT_WHY_SMALL,
    TEXT_WHY_QUICK,
    TEXT_READY,      ///< the rule holds
    TEXT_COUNTDOWN,  ///< "{n}" stands for the seconds left
    TEXT_KEY_COUNT
};

/// One language's texts, UTF-8; a key without a text is null.
struct PadCatalogue {
    const char* tag;  ///< the BCP 47 primary language subtag
    bool rightToLeft;
    const char* texts[TEXT_KEY_COUNT];
};

/// The key's name as the documentation lists it ("ok", "why-short-path").
const char* PadTextKeyName(PadTextKey key);

/// Every catalogue, English first.
const PadCatalogue* PadCatalogues(std::size_t* count);

/// The catalogue for the host's tag, else for the system's, else English. A tag matches by its
/// primary subtag, in any case ("pt-BR" takes "pt"); a system locale name may use '_' and carry
/// an encoding ("de_CH.UTF-8").
const PadCatalogue& PadCatalogueFor(const std::string& hostTag, const std::string& systemTag);

/// The text for why OK is enabled or not.
const char* PadWhyText(const PadCatalogue& texts, RuleShortfall why);

std::string PadCountdownText(const PadCatalogue& texts, int seconds);

/// A button label for Win32: the mnemonic's '_' as '&', a '&' of the text doubled.
std::string PadWin32Label(const char* label);

}  // namespace companion
