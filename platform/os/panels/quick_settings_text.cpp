// The Quick Settings window's texts in its 13 languages.
#include "platform/os/panels/quick_settings_text.h"

namespace nx::plat::qs {

// Each of the 13 rows is one menu language, in the order the header lists, and holds the same 26
// labels in the same positions. For example, position 0 is the window title, positions 2 to 5 are
// the four tab names, 8/9 and 10/11 are on/off pairs, and 13/14 are mute/unmute. Adding a label
// means raising 26 here and in the header and putting the new text at the same position in every
// row. A row given fewer strings compiles, but its missing trailing entries are null pointers.
const char* const kLabels[kLanguages][26] = {
    {"Quick Settings", "F1 or Esc to close", "Video", "Audio", "Controls", "Overlay", "Window / output size",
     "Internal resolution", "Enable fullscreen", "Exit fullscreen", "Always on top: On", "Always on top: Off",
     "Game volume", "Mute audio", "Unmute audio", "Game language", "Restart the game to apply the language.",
     "Button layout", "A: bottom (A / Cross)     B: right (B / Circle)",
     "A: right (B / Circle)     B: bottom (A / Cross)", "Internal resolution applies after restarting the game.",
     "Frame rate cap", "System", "Memory cleanup threshold", "Low VRAM profile",
     "Restart the game to apply the texture profile."},
    {"Impostazioni rapide", "F1 o Esc per chiudere", "Video", "Audio", "Controlli", "Overlay",
     "Finestra / dimensione output", "Risoluzione interna", "Attiva schermo intero", "Esci da schermo intero",
     "Sempre in primo piano: Sì", "Sempre in primo piano: No", "Volume del gioco", "Disattiva audio",
     "Riattiva audio", "Lingua del gioco", "Riavvia il gioco per applicare la lingua.", "Disposizione pulsanti",
     "A: in basso (A / Croce)     B: a destra (B / Cerchio)", "A: a destra (B / Cerchio)     B: in basso (A / Croce)",
     "La risoluzione interna si applica dopo il riavvio del gioco.", "Limite frame rate", "Sistema",
     "Soglia di pulizia memoria", "Profilo VRAM ridotta", "Riavvia il gioco per applicare il profilo texture."},
    {"Schnelleinstellungen", "F1 oder Esc zum Schließen", "Video", "Audio", "Steuerung", "Overlay",
     "Fenster- / Ausgabegröße", "Interne Auflösung", "Vollbild aktivieren", "Vollbild verlassen",
     "Immer im Vordergrund: Ein", "Immer im Vordergrund: Aus", "Spiellautstärke", "Ton stummschalten",
     "Ton einschalten", "Spielsprache", "Starte das Spiel neu, um die Sprache zu übernehmen.", "Tastenbelegung",
     "A: unten (A / Kreuz)     B: rechts (B / Kreis)", "A: rechts (B / Kreis)     B: unten (A / Kreuz)",
     "Die interne Auflösung gilt nach einem Neustart des Spiels.", "Bildratenbegrenzung", "System",
     "Speicherbereinigungsschwelle", "Profil für wenig VRAM",
     "Starte das Spiel neu, um das Texturprofil zu übernehmen."},
    {"Réglages rapides", "F1 ou Échap pour fermer", "Vidéo", "Audio", "Commandes", "Overlay",
     "Taille de fenêtre / sortie", "Résolution interne", "Activer le plein écran", "Quitter le plein écran",
     "Toujours au premier plan : Oui", "Toujours au premier plan : Non", "Volume du jeu", "Couper le son",
     "Rétablir le son", "Langue du jeu", "Redémarrez le jeu pour appliquer la langue.", "Disposition des boutons",
     "A : bas (A / Croix)     B : droite (B / Rond)", "A : droite (B / Rond)     B : bas (A / Croix)",
     "La résolution interne s’applique après le redémarrage du jeu.", "Limite d’images/s", "Système",
     "Seuil de nettoyage mémoire", "Profil VRAM réduite", "Redémarrez le jeu pour appliquer le profil de textures."},
    {"Ajustes rápidos", "F1 o Esc para cerrar", "Vídeo", "Audio", "Controles", "Overlay",
     "Ventana / tamaño de salida", "Resolución interna", "Activar pantalla completa", "Salir de pantalla completa",
     "Siempre visible: Sí", "Siempre visible: No", "Volumen del juego", "Silenciar audio", "Activar audio",
     "Idioma del juego", "Reinicia el juego para aplicar el idioma.", "Disposición de botones",
     "A: abajo (A / Cruz)     B: derecha (B / Círculo)", "A: derecha (B / Círculo)     B: abajo (A / Cruz)",
     "La resolución interna se aplica al reiniciar el juego.", "Límite de FPS", "Sistema",
     "Umbral de limpieza de memoria", "Perfil de poca VRAM", "Reinicia el juego para aplicar el perfil de texturas."},
    {"빠른 설정", "F1 또는 Esc로 닫기", "비디오", "오디오", "조작", "오버레이", "창 / 출력 크기", "내부 해상도",
     "전체 화면 켜기", "전체 화면 종료", "항상 위: 켬", "항상 위: 끔", "게임 볼륨", "음소거", "음소거 해제", "게임 언어",
     "언어를 적용하려면 게임을 다시 시작하세요.", "버튼 배치", "A: 아래 (A / Cross)     B: 오른쪽 (B / Circle)",
     "A: 오른쪽 (B / Circle)     B: 아래 (A / Cross)", "내부 해상도는 게임을 다시 시작한 후 적용됩니다.", "프레임 제한",
     "시스템", "메모리 정리 임계값", "저용량 VRAM 프로필", "텍스처 프로필을 적용하려면 게임을 다시 시작하세요."},
    {"クイック設定", "F1 または Esc で閉じる", "ビデオ", "オーディオ", "操作", "オーバーレイ", "ウィンドウ / 出力サイズ",
     "内部解像度", "フルスクリーンにする", "フルスクリーンを終了", "常に手前に表示: オン", "常に手前に表示: オフ",
     "ゲーム音量", "ミュート", "ミュート解除", "ゲーム言語", "言語を適用するにはゲームを再起動してください。", "ボタン配置",
     "A: 下 (A / Cross)     B: 右 (B / Circle)", "A: 右 (B / Circle)     B: 下 (A / Cross)",
     "内部解像度はゲームの再起動後に適用されます。", "フレームレート上限", "システム", "メモリ解放のしきい値",
     "低VRAMプロファイル", "テクスチャプロファイルを適用するにはゲームを再起動してください。"},
    {"إعدادات سريعة", "F1 أو Esc للإغلاق", "الفيديو", "الصوت", "التحكم", "العرض", "حجم النافذة / الإخراج",
     "الدقة الداخلية", "تفعيل ملء الشاشة", "الخروج من ملء الشاشة", "دائمًا في المقدمة: تشغيل",
     "دائمًا في المقدمة: إيقاف", "مستوى صوت اللعبة", "كتم الصوت", "إلغاء كتم الصوت", "لغة اللعبة",
     "أعد تشغيل اللعبة لتطبيق اللغة.", "تخطيط الأزرار", "A: أسفل (A / Cross)     B: يمين (B / Circle)",
     "A: يمين (B / Circle)     B: أسفل (A / Cross)", "تُطبَّق الدقة الداخلية بعد إعادة تشغيل اللعبة.",
     "حد معدل الإطارات", "النظام", "حد تنظيف الذاكرة", "ملف VRAM المنخفضة", "أعد تشغيل اللعبة لتطبيق ملف الخامات."},
    {"Быстрые настройки", "F1 или Esc — закрыть", "Видео", "Звук", "Управление", "Оверлей", "Размер окна / вывода",
     "Внутреннее разрешение", "Включить полноэкранный режим", "Выйти из полноэкранного режима",
     "Поверх всех окон: Вкл.", "Поверх всех окон: Выкл.", "Громкость игры", "Выключить звук", "Включить звук",
     "Язык игры", "Перезапустите игру, чтобы применить язык.", "Раскладка кнопок",
     "A: снизу (A / Cross)     B: справа (B / Circle)", "A: справа (B / Circle)     B: снизу (A / Cross)",
     "Внутреннее разрешение применяется после перезапуска игры.", "Ограничение частоты кадров", "Система",
     "Порог очистки памяти", "Профиль для малого объёма VRAM",
     "Перезапустите игру, чтобы применить профиль текстур."},
    {"Hızlı Ayarlar", "Kapatmak için F1 veya Esc", "Görüntü", "Ses", "Kontroller", "Katman", "Pencere / çıkış boyutu",
     "İç çözünürlük", "Tam ekranı aç", "Tam ekrandan çık", "Her zaman üstte: Açık", "Her zaman üstte: Kapalı",
     "Oyun ses düzeyi", "Sesi kapat", "Sesi aç", "Oyun dili", "Dili uygulamak için oyunu yeniden başlatın.",
     "Düğme düzeni", "A: alt (A / Cross)     B: sağ (B / Circle)", "A: sağ (B / Circle)     B: alt (A / Cross)",
     "İç çözünürlük oyun yeniden başlatıldıktan sonra uygulanır.", "Kare hızı sınırı", "Sistem",
     "Bellek temizleme eşiği", "Düşük VRAM profili", "Doku profilini uygulamak için oyunu yeniden başlatın."},
    {"Snelle instellingen", "F1 of Esc om te sluiten", "Video", "Audio", "Besturing", "Overlay",
     "Venster- / uitvoergrootte", "Interne resolutie", "Volledig scherm aan", "Volledig scherm verlaten",
     "Altijd bovenop: Aan", "Altijd bovenop: Uit", "Spelvolume", "Geluid dempen", "Geluid aan", "Speltaal",
     "Start het spel opnieuw om de taal toe te passen.", "Knopindeling",
     "A: onder (A / Cross)     B: rechts (B / Circle)", "A: rechts (B / Circle)     B: onder (A / Cross)",
     "Interne resolutie geldt na het herstarten van het spel.", "Framerate-limiet", "Systeem",
     "Drempel voor geheugenopruiming", "Profiel voor weinig VRAM",
     "Start het spel opnieuw om het textuurprofiel toe te passen."},
    {"快速设置", "按 F1 或 Esc 关闭", "视频", "音频", "控制", "叠加层", "窗口 / 输出尺寸", "内部分辨率", "启用全屏",
     "退出全屏", "窗口置顶：开", "窗口置顶：关", "游戏音量", "静音", "取消静音", "游戏语言", "重启游戏以应用语言。",
     "按键布局", "A：下 (A / Cross)     B：右 (B / Circle)", "A：右 (B / Circle)     B：下 (A / Cross)",
     "内部分辨率在重启游戏后生效。", "帧率上限", "系统", "内存清理阈值", "低显存配置", "重启游戏以应用纹理配置。"},
    {"快速設定", "按 F1 或 Esc 關閉", "視訊", "音訊", "控制", "覆蓋層", "視窗 / 輸出大小", "內部解析度", "啟用全螢幕",
     "離開全螢幕", "視窗置頂：開", "視窗置頂：關", "遊戲音量", "靜音", "取消靜音", "遊戲語言",
     "重新啟動遊戲以套用語言。", "按鍵配置", "A：下 (A / Cross)     B：右 (B / Circle)",
     "A：右 (B / Circle)     B：下 (A / Cross)", "內部解析度會在重新啟動遊戲後生效。", "影格率上限", "系統",
     "記憶體清理閾值", "低顯示記憶體設定檔", "重新啟動遊戲以套用材質設定檔。"},
};

// The macro is a comma-separated run of eight literals, not an array, so that it can be spliced
// into the middle of each braced row below. These sizes are the same text in every language.
#define NX_SIZES "640 x 360", "854 x 480", "960 x 540", "1280 x 720", "1600 x 900", "1920 x 1080", "2560 x 1440", \
                 "3840 x 2160"
// Each row has "original" first, then the eight sizes from NX_SIZES, then "native" last: 1 + 8 + 1
// = 10 entries, which must match the bound. So position 0 is "original", positions 1 to 8 run from
// smallest to largest size, and position 9 is "native". Adding a size to NX_SIZES without raising
// 10, both here and in the header, makes every row too long, and the compiler rejects it.
const char* const kInternalResolution[kLanguages][10] = {
    {"Original / Dynamic", NX_SIZES, "Native (screen)"},
    {"Originale / dinamica", NX_SIZES, "Nativa (schermo)"},
    {"Original / Dynamisch", NX_SIZES, "Nativ (Bildschirm)"},
    {"Originale / dynamique", NX_SIZES, "Native (écran)"},
    {"Original / dinámico", NX_SIZES, "Nativa (pantalla)"},
    {"원본 / 동적", NX_SIZES, "네이티브 (화면)"},
    {"オリジナル / 動的", NX_SIZES, "ネイティブ (画面)"},
    {"أصلية / ديناميكية", NX_SIZES, "أصلية (الشاشة)"},
    {"Исходное / динамическое", NX_SIZES, "Экранное"},
    {"Özgün / Dinamik", NX_SIZES, "Doğal (ekran)"},
    {"Origineel / dynamisch", NX_SIZES, "Schermresolutie"},
    {"原始 / 动态", NX_SIZES, "屏幕原生"},
    {"原始 / 動態", NX_SIZES, "螢幕原生"},
};
#undef NX_SIZES

// Per language, entry 0 is the keyboard column's header and entry 1 is the controller column's.
const char* const kControlHeaders[kLanguages][2] = {
    {"Keyboard", "Controller"}, {"Tastiera", "Controller"}, {"Tastatur", "Controller"}, {"Clavier", "Manette"},
    {"Teclado", "Mando"},       {"키보드", "컨트롤러"},     {"キーボード", "コントローラー"},
    {"لوحة المفاتيح", "وحدة التحكم"}, {"Клавиатура", "Контроллер"}, {"Klavye", "Kontrolcü"},
    {"Toetsenbord", "Controller"}, {"键盘", "控制器"}, {"鍵盤", "控制器"},
};

// Entry 0 is the section heading, entries 1 to 4 are the individual metric switches, and entry 5
// is the position setting. "FPS" is the same in every row.
const char* const kOverlayLabels[kLanguages][6] = {
    {"Metrics overlay", "FPS", "1% lows", "Game speed", "Frametime graph", "Overlay position"},
    {"Overlay metriche", "FPS", "Minimi 1%", "Velocità gioco", "Grafico frametime", "Posizione overlay"},
    {"Metrik-Overlay", "FPS", "1%-Tiefstwerte", "Spieltempo", "Frametime-Diagramm", "Overlay-Position"},
    {"Superposition métriques", "FPS", "1 % les plus bas", "Vitesse du jeu", "Graphique frametime",
     "Position de l’overlay"},
    {"Superposición", "FPS", "Mínimos del 1 %", "Velocidad del juego", "Gráfico de frametime", "Posición"},
    {"성능 오버레이", "FPS", "1% 하위 FPS", "게임 속도", "프레임 시간 그래프", "위치"},
    {"パフォーマンス表示", "FPS", "1% Low", "ゲーム速度", "フレーム時間グラフ", "表示位置"},
    {"عرض الأداء", "FPS", "أدنى 1٪", "سرعة اللعبة", "مخطط زمن الإطار", "الموضع"},
    {"Оверлей производительности", "FPS", "1% минимум", "Скорость игры", "График времени кадра", "Положение"},
    {"Performans katmanı", "FPS", "%1 düşük", "Oyun hızı", "Kare süresi grafiği", "Konum"},
    {"Prestatie-overlay", "FPS", "1%-laagste", "Spelsnelheid", "Framet grafiek", "Overlaypositie"},
    {"性能叠加层", "FPS", "1%低帧", "游戏速度", "帧时间图表", "叠加层位置"},
    {"效能覆蓋層", "FPS", "1%低幀", "遊戲速度", "影格時間圖表", "覆蓋層位置"},
};

// Off is at 0 and On at 1, so a bool converted to int picks the matching word: true gives 1, which
// is "On" in English or "Ein" in German.
const char* const kToggleLabels[kLanguages][2] = {
    {"Off", "On"},  {"Disattivo", "Attivo"}, {"Aus", "Ein"},     {"Désactivé", "Activé"}, {"Desactivado", "Activado"},
    {"끔", "켬"},   {"オフ", "オン"},         {"إيقاف", "تشغيل"}, {"Выкл.", "Вкл."},        {"Kapalı", "Açık"},
    {"Uit", "Aan"}, {"关", "开"},             {"關", "開"},
};

// The corners are in the same order in every row: top-left, top-right, bottom-left, bottom-right.
// Several rows repeat the same characters, but each row still needs its own four entries.
const char* const kOverlayPositions[kLanguages][4] = {
    {"Top left", "Top right", "Bottom left", "Bottom right"},
    {"In alto a sinistra", "In alto a destra", "In basso a sinistra", "In basso a destra"},
    {"Oben links", "Oben rechts", "Unten links", "Unten rechts"},
    {"En haut à gauche", "En haut à droite", "En bas à gauche", "En bas à droite"},
    {"Arriba izquierda", "Arriba derecha", "Abajo izquierda", "Abajo derecha"},
    {"왼쪽 위", "오른쪽 위", "왼쪽 아래", "오른쪽 아래"},
    {"左上", "右上", "左下", "右下"},
    {"أعلى اليسار", "أعلى اليمين", "أسفل اليسار", "أسفل اليمين"},
    {"Сверху слева", "Сверху справа", "Снизу слева", "Снизу справа"},
    {"Sol üst", "Sağ üst", "Sol alt", "Sağ alt"},
    {"Linksboven", "Rechtsboven", "Linksonder", "Rechtsonder"},
    {"左上", "右上", "左下", "右下"},
    {"左上", "右上", "左下", "右下"},
};

// Each name is written in its own language. Entry i names row i of every per-language table above,
// so this list's order must stay in step with theirs. It has exactly kLanguages entries. One more
// would not compile, and one fewer would leave a null at the end.
const char* const kLanguageNames[kLanguages] = {"English", "Italiano", "Deutsch", "Français", "Español",
                                                "한국어",  "日本語",   "العربية", "Русский",  "Türkçe",
                                                "Nederlands", "简体中文", "繁體中文"};

// This list is separate from the menu languages: it has 12 entries in its own order, including one
// language the menus lack and missing two that they have. The same language can therefore sit at
// different indexes. Spanish, for example, is menu row 4 but entry 5 here. A menu-language index
// must not be used to read from this list.
const char* const kGameLanguageNames[12] = {"English", "Italiano", "Deutsch", "Français", "Português (Brasil)",
                                            "Español", "한국어",   "日本語",  "Nederlands", "Русский",
                                            "Simplified Chinese", "Traditional Chinese"};

// This list runs parallel to kPhysicalNames: entry i here is the action, and entry i there is the
// button it sits on by default. For example, entry 6 "ZL" pairs with "LT / L2", and entry 8 "Plus"
// with "Start / +". These names are the same in every language.
const char* const kControlActions[16] = {"A",     "B",       "X",       "Y",          "L",        "R",
                                         "ZL",    "ZR",      "Plus",    "Minus",      "L Stick",  "R Stick",
                                         "D-pad Left", "D-pad Up", "D-pad Right", "D-pad Down"};

// Each name gives the labels both controller families use for one button. The order must stay
// index-aligned with kControlActions: 4 to 7 are the shoulder buttons and triggers, 10 and 11 the
// stick clicks, and 12 to 15 the D-pad.
const char* const kPhysicalNames[16] = {"A / Cross", "B / Circle", "X / Square", "Y / Triangle", "LB / L1", "RB / R1",
                                        "LT / L2",   "RT / R2",    "Start / +",  "Back / -",     "L3 / LS", "R3 / RS",
                                        "D-pad Left", "D-pad Up",  "D-pad Right", "D-pad Down"};

// This is a printf-style format with two %d fields, the detected amount first and the suggested
// one second, both passed as int. Given 16 and 12, it reads "Detected system RAM: 16 GB. Suggested
// starting limit: 12 GB ...". Swapping the arguments silently swaps the figures. Passing a wider
// integer type without a cast does not match %d.
const char* const kRamText =
    "Detected system RAM: %d GB. Suggested starting limit: %d GB (leaves about 4 GB for Windows and other apps).";
// This has no % fields, so it can be printed on its own with no arguments.
const char* const kRamUnknownText =
    "System RAM could not be detected. Leave several GB for Windows and other apps.";
// The adjacent literals are joined by the compiler into one string. The trailing spaces inside
// each piece are what separate the words at the joins. Without them, "keeps" and "running" would
// run together.
const char* const kThresholdText =
    "When usage passes this threshold, Orbel asks Vulkan to release its unused reusable-image cache and keeps "
    "running. This is not a hard cap and cannot free textures the game is actively using. It is not a direct GPU "
    "VRAM limit.";
// This is also built from joined literals, so the space at the end of the first piece is needed.
// It has no % fields and is the same in every language.
const char* const kAstcText =
    "When ASTC is not supported by the GPU, store decoded ASTC textures as BC3 instead of RGBA8. This can greatly "
    "reduce texture memory; image quality may be slightly lower. Restart required.";
// The second entry is the layout with A on the right, the same layout that kLabels position 19
// describes. Position 18 describes the other, A-at-the-bottom layout.
const char* const kPresetNames[2] = {"Xbox / DualSense", "A on the right"};
// The universal character name keeps the source ASCII. In the UTF-8 strings this table uses, it
// becomes a three-byte sequence, so strlen of the mark is 3, not 1.
const char* const kListOpenMark = "\u25B4";
// Like the open mark, this is three bytes in UTF-8. The open and closed marks are distinct
// characters, so a list's state can be read from its mark.
const char* const kListClosedMark = "\u25BE";

}  // namespace nx::plat::qs
