// pad_text.cpp: the on-screen pad's catalogues and how one is chosen.
#include "pad_text.h"

#include <cctype>
#include <iterator>

namespace companion {

namespace {

// Titles keep the product's name, so that a window can be found by it in any language.
const PadCatalogue kCatalogues[] = {
    {"en",
     false,
     {"Velsig signing pad", "_OK", "_Undo", "C_lear", "_Cancel", "Signature area",
      "Draw your signature here with the mouse, a pen or a finger.", "Document text",
      "Please sign in the box.", "The signature needs more strokes.", "The signature is too short.",
      "The signature is too small.", "The signature was drawn too quickly.",
      "Press OK to accept your signature.", "Time left: {n} s"}},
    {"de",
     false,
     {"Velsig Unterschriftenfeld", "_OK", "_Rückgängig", "_Löschen", "_Abbrechen",
      "Unterschriftsfeld", "Unterschreiben Sie hier mit der Maus, einem Stift oder dem Finger.",
      "Dokumenttext", "Bitte unterschreiben Sie im Feld.", "Die Unterschrift braucht mehr Striche.",
      "Die Unterschrift ist zu kurz.", "Die Unterschrift ist zu klein.",
      "Die Unterschrift wurde zu schnell gezeichnet.",
      "Drücken Sie OK, um Ihre Unterschrift zu übernehmen.", "Verbleibende Zeit: {n} s"}},
    {"fr",
     false,
     {"Velsig, bloc de signature", "_OK", "_Défaire", "_Effacer", "_Annuler", "Zone de signature",
      "Signez ici avec la souris, un stylet ou le doigt.", "Texte du document",
      "Veuillez signer dans le cadre.", "La signature demande plus de traits.",
      "La signature est trop courte.", "La signature est trop petite.",
      "La signature a été tracée trop vite.", "Appuyez sur OK pour valider votre signature.",
      "Temps restant : {n} s"}},
    {"es",
     false,
     {"Velsig, panel de firma", "_Aceptar", "_Deshacer", "_Borrar", "_Cancelar", "Área de firma",
      "Firme aquí con el ratón, un lápiz o el dedo.", "Texto del documento",
      "Firme dentro del recuadro.", "La firma necesita más trazos.", "La firma es demasiado corta.",
      "La firma es demasiado pequeña.", "La firma se trazó demasiado rápido.",
      "Pulse Aceptar para confirmar su firma.", "Tiempo restante: {n} s"}},
    {"it",
     false,
     {"Velsig, riquadro di firma", "_OK", "_Indietro", "_Cancella", "_Annulla", "Area della firma",
      "Firmi qui con il mouse, una penna o il dito.", "Testo del documento", "Firmi nel riquadro.",
      "La firma richiede più tratti.", "La firma è troppo corta.", "La firma è troppo piccola.",
      "La firma è stata tracciata troppo in fretta.", "Prema OK per confermare la firma.",
      "Tempo rimanente: {n} s"}},
    {"nl",
     false,
     {"Velsig ondertekenpaneel", "_OK", "Onge_daan maken", "_Wissen", "_Annuleren",
      "Handtekeningvak", "Zet hier uw handtekening met de muis, een pen of uw vinger.",
      "Documenttekst", "Onderteken in het vak.", "De handtekening heeft meer lijnen nodig.",
      "De handtekening is te kort.", "De handtekening is te klein.",
      "De handtekening is te snel getekend.", "Druk op OK om uw handtekening te bevestigen.",
      "Resterende tijd: {n} s"}},
    {"pt",
     false,
     {"Velsig, painel de assinatura", "_OK", "_Desfazer", "_Limpar", "_Cancelar",
      "Área de assinatura", "Assine aqui com o ponteiro, uma caneta ou o dedo.",
      "Texto do documento", "Assine dentro do quadro.", "A assinatura precisa de mais traços.",
      "A assinatura é muito curta.", "A assinatura é muito pequena.",
      "A assinatura foi traçada depressa demais.", "Clique em OK para confirmar a assinatura.",
      "Tempo restante: {n} s"}},
    {"pl",
     false,
     {"Velsig – panel podpisu", "_OK", "_Cofnij", "_Wyczyść", "_Anuluj", "Pole podpisu",
      "Złóż tu podpis myszą, piórem lub palcem.", "Treść dokumentu", "Złóż podpis w polu.",
      "Podpis wymaga więcej pociągnięć.", "Podpis jest za krótki.", "Podpis jest za mały.",
      "Podpis został złożony zbyt szybko.", "Naciśnij OK, aby zatwierdzić podpis.",
      "Pozostały czas: {n} s"}},
    {"ja",
     false,
     {"Velsig 署名パッド", "OK(_O)", "元に戻す(_U)", "消去(_L)", "キャンセル(_C)", "署名欄",
      "マウス、ペン、または指でここに署名してください。", "文書の本文", "枠内に署名してください。",
      "署名の画数が足りません。", "署名が短すぎます。", "署名が小さすぎます。",
      "署名が速すぎます。", "OK を押すと署名が確定します。", "残り時間: {n} 秒"}},
    {"ar",
     true,
     {"Velsig – لوحة التوقيع", "_موافق", "_تراجع", "م_سح", "_إلغاء", "منطقة التوقيع",
      "وقّع هنا باستخدام الفأرة أو القلم أو إصبعك.", "نص المستند", "يرجى التوقيع داخل المربع.",
      "يحتاج التوقيع إلى مزيد من الخطوط.", "التوقيع قصير جدًا.", "التوقيع صغير جدًا.",
      "رُسم التوقيع بسرعة كبيرة.", "اضغط موافق لاعتماد توقيعك.", "الوقت المتبقي: {n} ث"}},
};

const char* const kKeyNames[TEXT_KEY_COUNT] = {
    "title",
    "ok",
    "undo",
    "clear",
    "cancel",
    "area-name",
    "area-description",
    "document-name",
    "why-empty",
    "why-few-strokes",
    "why-short-path",
    "why-small",
    "why-quick",
    "ready",
    "countdown",
};

// The primary subtag, lower case: "pt-BR" and "de_CH.UTF-8" give "pt" and "de".
std::string Primary(const std::string& tag) {
    std::string out;
    for (char c : tag) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

const PadCatalogue* Find(const std::string& tag) {
    const std::string primary = Primary(tag);
    if (primary.empty()) return nullptr;
    for (const PadCatalogue& c : kCatalogues)
        if (primary == c.tag) return &c;
    return nullptr;
}

}  // namespace

const char* PadTextKeyName(PadTextKey key) {
    return key >= 0 && key < TEXT_KEY_COUNT ? kKeyNames[key] : "";
}

const PadCatalogue* PadCatalogues(std::size_t* count) {
    *count = std::size(kCatalogues);
    return kCatalogues;
}

const PadCatalogue& PadCatalogueFor(const std::string& hostTag, const std::string& systemTag) {
    // A host's tag without a catalogue falls to English, not to the system's: the host chose.
    if (!hostTag.empty()) {
        const PadCatalogue* c = Find(hostTag);
        return c != nullptr ? *c : kCatalogues[0];
    }
    const PadCatalogue* c = Find(systemTag);
    return c != nullptr ? *c : kCatalogues[0];
}

const char* PadWhyText(const PadCatalogue& texts, RuleShortfall why) {
    switch (why) {
        case RULE_HOLDS:
            return texts.texts[TEXT_READY];
        case RULE_EMPTY:
            return texts.texts[TEXT_WHY_EMPTY];
        case RULE_FEW_STROKES:
            return texts.texts[TEXT_WHY_FEW_STROKES];
        case RULE_SHORT_PATH:
            return texts.texts[TEXT_WHY_SHORT_PATH];
        case RULE_SMALL:
            return texts.texts[TEXT_WHY_SMALL];
        case RULE_QUICK:
            return texts.texts[TEXT_WHY_QUICK];
    }
    return texts.texts[TEXT_WHY_EMPTY];
}

std::string PadCountdownText(const PadCatalogue& texts, int seconds) {
    std::string text = texts.texts[TEXT_COUNTDOWN];
    const std::size_t at = text.find("{n}");
    if (at != std::string::npos) text.replace(at, 3, std::to_string(seconds));
    return text;
}

std::string PadWin32Label(const char* label) {
    std::string out;
    for (const char* c = label; *c != 0; ++c) {
        if (*c == '&')
            out += "&&";
        else if (*c == '_')
            out += '&';
        else
            out += *c;
    }
    return out;
}

}  // namespace companion
