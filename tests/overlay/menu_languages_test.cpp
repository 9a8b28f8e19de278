// Every Quick Settings tab in every menu language, read back from what the frame drew:
// the title, the tab headers and the footer hints, then row by row the focused row's
// label and value, the description beside it, the section titles and the page note, a
// toast and the armed Quit row, each against texts typed in here. The rows keep IDs of
// their own, and no ID ever shows.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "overlay/menu.h"
#include "overlay/menu_text.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_ui.h"
#include "tests/overlay/drawn_text.h"
#include "tests/overlay/menu_driver.h"

namespace nx::overlay {
namespace {

// Walks the Quick Settings menu through every menu language and every tab, and checks the text
// each frame actually drew against the per-language texts typed into kTexts. For each language a
// MenuDriver is built from a 1280 x 720 record. Each tab is focused and framed until its row list
// stops sliding. Reader then checks the title, tab headers and footer, and, with one Down tap per
// row, each focused row's label, value, description, note and the section titles seen so far.
// page_text builds the expected rows and upper-cases labels and section titles through upper.
// Afterwards the test checks the row count, distinct nav IDs, that no drawn run contains "##", the
// armed Quit row on the System tab and the anisotropy toast on the Video tab.
constexpr int kVkReturn = 0x0D, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;
// Tab indices in the order of Texts::tabs and of the switch in page_text; kSystem falls to that
// switch's default case.
constexpr int kVideo = 0, kAudio = 1, kControls = 2, kOverlay = 3, kSystem = 4;
// Index of the Anisotropic filtering row in page_text's Video rows: aspect 0, window 1, fullscreen
// 2, on top 3, internal 4, upscaling 5, sharpness 6, anti-aliasing 7, so filtering is 8.
constexpr int kAnisotropyRow = 8;
// The window height used for the font scale, the style and the notice layout; it matches the
// record's 720 lines.
constexpr float kHeight = 720;

// Change callback for MenuDriver that discards every change, so the menu only has to draw.
void ignore(const Settings&, bool) {}

// Row labels and section titles are upper-cased: ASCII and the Latin-1 letters
// U+00E0..U+00FE but U+00F7.
std::string upper(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    // ASCII lower case maps to upper by subtracting 32, e.g. 'a' (0x61) becomes 'A' (0x41).
    if (c >= 'a' && c <= 'z') {
      out[i] = char(c - 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      const unsigned char n = static_cast<unsigned char>(out[i + 1]);
      if (n >= 0xA0 && n <= 0xBE && n != 0xB7) out[i + 1] = char(n - 0x20);
      // Skips the continuation byte whether or not it changed, so it is never read as a lead byte.
      // Bytes of other multi-byte letters, such as Cyrillic or CJK, are all at least 0x80, so they
      // never match 'a'..'z' and pass through as typed.
      ++i;
    }
  }
  // Values are never passed through here; only labels and section titles are.
  return out;
}

// One language's texts as its tables read them today, typed in: every row label, value,
// section title, page note, tab header and hint the menu shows with the record's defaults,
// a few descriptions, a toast and the armed Quit row. A text read from another
// language's column or from a neighbouring entry then differs from what is drawn.
struct Texts {
  // The menu window's title, expected as the accent-coloured text above the page.
  const char* title;
  // In tab order kVideo..kSystem; frame_texts expects the headers drawn in this order, and Audio
  // and System reuse their tab name as a section title.
  const char* tabs[5];
  const char* hints[5];  // Select, Back, Tab, Close, the keys that close
  // Index 0 is Off and 1 is On; page_text uses these for every toggle row except anti-aliasing,
  // whose "Off" is typed in English.
  const char* off_on[2];
  const char* common[12];  // Display, Image, Frame pacing, Upscaling, FSR sharpness, Anti-aliasing, Anisotropic
                           // filtering, VSync, Rumble, Game, Quit game, Menu language
  // Video: the aspect row's label, description and first choice; the rows' labels and
  // the internal resolution's first choice; the page note; the filtering change's toast.
  const char *aspect, *aspect_desc, *aspect_original;
  const char *window_size, *internal, *internal_original, *fullscreen, *fullscreen_desc, *on_top, *frame_cap,
      *video_note, *anisotropy_toast;
  // Audio: the labels, the first output mode and the page note.
  const char *volume, *mute, *audio_output, *stereo, *separation, *game_language, *audio_note;
  // Controls.
  const char* headers[2];  // Keyboard, Controller
  const char *separate, *automatic, *player, *configure, *layout, *icons, *layout_note;
  // page_text uses entries 0..3 as the labels and values of the four d-pad rows and entries 4..7
  // after "A / ", "B / ", "X / ", "Y / " for the face buttons.
  const char* directions[8];  // the d-pad's left, up, right, down; Cross, Circle, Square, Triangle
  // Overlay: Metrics overlay, 1% lows, Game speed, Frametime graph, Overlay position,
  // then the first position.
  const char* metrics[5];
  // The Overlay position row's expected value.
  const char* top_left;
  // System: the language's own name and the row's description, the labels, the page
  // note and what the Quit row shows once pressed.
  const char *language, *language_desc, *memory, *low_vram, *system_note, *quit_armed;
};

// Indexed by menu language: the test sets Settings::language to lang and reads kTexts[lang], so
// the entries must stay in the menu's language order.
const Texts kTexts[] = {
    // English
    {"Quick Settings",
     {"Video", "Audio", "Controls", "Overlay", "System"},
     {"Select", "Back", "Tab", "Close", "F1 / Esc"},
     {"Off", "On"},
     {"Display", "Image", "Frame pacing", "Upscaling", "FSR sharpness", "Anti-aliasing", "Anisotropic filtering",
      "VSync", "Rumble", "Game", "Quit game", "Menu language"},
     "Aspect ratio", "Takes effect the next time the game starts.", "16:9 (original)",
     "Window / output size", "Internal resolution", "Original / Dynamic", "Fullscreen",
     "Fill the whole screen. F11 also switches it.", "Always on top", "Frame rate cap",
     "Internal resolution applies after restarting the game.",
     "Anisotropic filtering applies after restarting the game.",
     "Game volume", "Mute audio", "Audio output", "Stereo", "Stereo separation", "Game language",
     "Restart the game to apply the language.",
     {"Keyboard", "Controller"},
     "Keyboard as separate player", "Automatic", "Player", "Configure controller", "Button layout", "Button icons",
     "A: bottom (A / Cross)     B: right (B / Circle)",
     {"D-pad Left", "D-pad Up", "D-pad Right", "D-pad Down", "Cross", "Circle", "Square", "Triangle"},
     {"Metrics overlay", "1% lows", "Game speed", "Frametime graph", "Overlay position"},
     "Top left", "English", "Language of this menu.", "Memory cleanup threshold", "Low VRAM profile",
     "Restart the game to apply the texture profile.", "Press again to quit"},
    // Italian
    {"Impostazioni rapide",
     {"Video", "Audio", "Controlli", "Overlay", "Sistema"},
     {"Seleziona", "Indietro", "Scheda", "Chiudi", "F1 / Esc"},
     {"Disattivato", "Attivato"},
     {"Schermo", "Immagine", "Ritmo dei frame", "Upscaling", "Nitidezza FSR", "Anti-aliasing", "Filtro anisotropico",
      "VSync", "Vibrazione", "Gioco", "Esci dal gioco", "Lingua del menu"},
     "Proporzioni", "Ha effetto al prossimo avvio del gioco.", "16:9 (originale)",
     "Finestra / dimensione output", "Risoluzione interna", "Originale / dinamica", "Schermo intero",
     "Riempie tutto lo schermo. Anche F11 lo attiva o disattiva.", "Sempre in primo piano", "Limite frame rate",
     "La risoluzione interna si applica dopo il riavvio del gioco.",
     "Il filtro anisotropico si applica dopo il riavvio del gioco.",
     "Volume del gioco", "Disattiva audio", "Uscita audio", "Stereo", "Separazione stereo", "Lingua del gioco",
     "Riavvia il gioco per applicare la lingua.",
     {"Tastiera", "Controller"},
     "Tastiera come giocatore separato", "Automatico", "Giocatore", "Configura controller", "Disposizione pulsanti",
     "Icone dei pulsanti", "A: in basso (A / Croce)     B: a destra (B / Cerchio)",
     {"Croce sinistra", "Croce su", "Croce destra", "Croce giù", "Croce", "Cerchio", "Quadrato", "Triangolo"},
     {"Overlay metriche", "Minimi 1%", "Velocità gioco", "Grafico frametime", "Posizione overlay"},
     "In alto a sinistra", "Italiano", "Lingua di questo menu.", "Soglia di pulizia memoria", "Profilo VRAM ridotta",
     "Riavvia il gioco per applicare il profilo texture.", "Premi di nuovo per uscire"},
    // German
    {"Schnelleinstellungen",
     {"Video", "Audio", "Steuerung", "Overlay", "System"},
     {"Auswählen", "Zurück", "Reiter", "Schließen", "F1 / Esc"},
     {"Aus", "Ein"},
     {"Anzeige", "Bild", "Bildtakt", "Hochskalierung", "FSR-Schärfe", "Kantenglättung", "Anisotrope Filterung", "VSync",
      "Vibration", "Spiel", "Spiel beenden", "Menüsprache"},
     "Seitenverhältnis", "Wirkt beim nächsten Start des Spiels.", "16:9 (original)",
     "Fenster- / Ausgabegröße", "Interne Auflösung", "Original / Dynamisch", "Vollbild",
     "Füllt den ganzen Bildschirm. F11 schaltet ebenfalls um.", "Immer im Vordergrund", "Bildratenbegrenzung",
     "Die interne Auflösung gilt nach einem Neustart des Spiels.",
     "Die anisotrope Filterung gilt nach einem Neustart des Spiels.",
     "Spiellautstärke", "Ton stummschalten", "Audioausgabe", "Stereo", "Stereobreite", "Spielsprache",
     "Starte das Spiel neu, um die Sprache zu übernehmen.",
     {"Tastatur", "Controller"},
     "Tastatur als eigener Spieler", "Automatisch", "Spieler", "Controller einrichten", "Tastenbelegung",
     "Tastensymbole", "A: unten (A / Kreuz)     B: rechts (B / Kreis)",
     {"Steuerkreuz links", "Steuerkreuz oben", "Steuerkreuz rechts", "Steuerkreuz unten", "Kreuz", "Kreis", "Quadrat",
      "Dreieck"},
     {"Metrik-Overlay", "1%-Tiefstwerte", "Spieltempo", "Frametime-Diagramm", "Overlay-Position"},
     "Oben links", "Deutsch", "Sprache dieses Menüs.", "Speicherbereinigungsschwelle", "Profil für wenig VRAM",
     "Starte das Spiel neu, um das Texturprofil zu übernehmen.", "Zum Beenden erneut drücken"},
    // French
    {"Réglages rapides",
     {"Vidéo", "Audio", "Commandes", "Overlay", "Système"},
     {"Sélectionner", "Retour", "Onglet", "Fermer", "F1 / Échap"},
     {"Désactivé", "Activé"},
     {"Affichage", "Image", "Cadence d’images", "Mise à l’échelle", "Netteté FSR", "Anticrénelage",
      "Filtrage anisotrope", "VSync", "Vibrations", "Jeu", "Quitter le jeu", "Langue du menu"},
     "Format d’image", "Prend effet au prochain lancement du jeu.", "16:9 (d’origine)",
     "Taille de fenêtre / sortie", "Résolution interne", "Originale / dynamique", "Plein écran",
     "Remplit tout l’écran. F11 bascule aussi ce mode.", "Toujours au premier plan", "Limite d’images/s",
     "La résolution interne s’applique après le redémarrage du jeu.",
     "Le filtrage anisotrope s’applique après le redémarrage du jeu.",
     "Volume du jeu", "Couper le son", "Sortie audio", "Stéréo", "Séparation stéréo", "Langue du jeu",
     "Redémarrez le jeu pour appliquer la langue.",
     {"Clavier", "Manette"},
     "Clavier comme joueur séparé", "Automatique", "Joueur", "Configurer la manette", "Disposition des boutons",
     "Icônes des boutons", "A : bas (A / Croix)     B : droite (B / Rond)",
     {"Croix gauche", "Croix haut", "Croix droite", "Croix bas", "Croix", "Rond", "Carré", "Triangle"},
     {"Superposition métriques", "1 % les plus bas", "Vitesse du jeu", "Graphique frametime", "Position de l’overlay"},
     "En haut à gauche", "Français", "Langue de ce menu.", "Seuil de nettoyage mémoire", "Profil VRAM réduite",
     "Redémarrez le jeu pour appliquer le profil de textures.", "Appuyez à nouveau pour quitter"},
    // Spanish
    {"Ajustes rápidos",
     {"Vídeo", "Audio", "Controles", "Overlay", "Sistema"},
     {"Seleccionar", "Atrás", "Pestaña", "Cerrar", "F1 / Esc"},
     {"Desactivado", "Activado"},
     {"Pantalla", "Imagen", "Ritmo de fotogramas", "Escalado", "Nitidez FSR", "Antialiasing", "Filtrado anisotrópico",
      "VSync", "Vibración", "Juego", "Salir del juego", "Idioma del menú"},
     "Relación de aspecto", "Se aplica la próxima vez que se inicie el juego.", "16:9 (original)",
     "Ventana / tamaño de salida", "Resolución interna", "Original / dinámico", "Pantalla completa",
     "Ocupa toda la pantalla. F11 también lo activa o desactiva.", "Siempre visible", "Límite de FPS",
     "La resolución interna se aplica al reiniciar el juego.",
     "El filtrado anisotrópico se aplica al reiniciar el juego.",
     "Volumen del juego", "Silenciar audio", "Salida de audio", "Estéreo", "Separación estéreo", "Idioma del juego",
     "Reinicia el juego para aplicar el idioma.",
     {"Teclado", "Mando"},
     "Teclado como jugador aparte", "Automático", "Jugador", "Configurar mando", "Disposición de botones",
     "Iconos de botones", "A: abajo (A / Cruz)     B: derecha (B / Círculo)",
     {"Cruceta izquierda", "Cruceta arriba", "Cruceta derecha", "Cruceta abajo", "Cruz", "Círculo", "Cuadrado",
      "Triángulo"},
     {"Superposición", "Mínimos del 1 %", "Velocidad del juego", "Gráfico de frametime", "Posición"},
     "Arriba izquierda", "Español", "Idioma de este menú.", "Umbral de limpieza de memoria", "Perfil de poca VRAM",
     "Reinicia el juego para aplicar el perfil de texturas.", "Pulsa otra vez para salir"},
    // Korean
    {"빠른 설정",
     {"비디오", "오디오", "조작", "오버레이", "시스템"},
     {"선택", "뒤로", "탭", "닫기", "F1 / Esc"},
     {"끔", "켬"},
     {"디스플레이", "화질", "프레임 페이싱", "업스케일링", "FSR 선명도", "안티에일리어싱", "이방성 필터링",
      "수직 동기화", "진동", "게임", "게임 종료", "메뉴 언어"},
     "화면 비율", "다음에 게임을 시작할 때 적용됩니다.", "16:9 (원본)",
     "창 / 출력 크기", "내부 해상도", "원본 / 동적", "전체 화면", "화면 전체를 채웁니다. F11로도 전환할 수 있습니다.",
     "항상 위", "프레임 제한", "내부 해상도는 게임을 다시 시작한 후 적용됩니다.",
     "이방성 필터링은 게임을 다시 시작한 후 적용됩니다.",
     "게임 볼륨", "음소거", "오디오 출력", "스테레오", "스테레오 분리", "게임 언어",
     "언어를 적용하려면 게임을 다시 시작하세요.",
     {"키보드", "컨트롤러"},
     "키보드를 별도 플레이어로", "자동", "플레이어", "컨트롤러 설정", "버튼 배치", "버튼 아이콘",
     "A: 아래 (A / Cross)     B: 오른쪽 (B / Circle)",
     {"방향 패드 왼쪽", "방향 패드 위", "방향 패드 오른쪽", "방향 패드 아래", "Cross", "Circle", "Square", "Triangle"},
     {"성능 오버레이", "1% 하위 FPS", "게임 속도", "프레임 시간 그래프", "위치"},
     "왼쪽 위", "한국어", "이 메뉴의 언어입니다.", "메모리 정리 임계값", "저용량 VRAM 프로필",
     "텍스처 프로필을 적용하려면 게임을 다시 시작하세요.", "종료하려면 다시 누르세요"},
    // Japanese
    {"クイック設定",
     {"ビデオ", "オーディオ", "操作", "オーバーレイ", "システム"},
     {"決定", "戻る", "タブ", "閉じる", "F1 / Esc"},
     {"オフ", "オン"},
     {"ディスプレイ", "画質", "フレームペーシング", "アップスケーリング", "FSR シャープネス", "アンチエイリアス",
      "異方性フィルタリング", "垂直同期", "振動", "ゲーム", "ゲームを終了", "メニューの言語"},
     "アスペクト比", "次回ゲームを起動したときに反映されます。", "16:9 (オリジナル)",
     "ウィンドウ / 出力サイズ", "内部解像度", "オリジナル / 動的", "フルスクリーン",
     "画面全体に表示します。F11 キーでも切り替えられます。", "常に手前に表示", "フレームレート上限",
     "内部解像度はゲームの再起動後に適用されます。", "異方性フィルタリングはゲームの再起動後に適用されます。",
     "ゲーム音量", "ミュート", "オーディオ出力", "ステレオ", "ステレオの広がり", "ゲーム言語",
     "言語を適用するにはゲームを再起動してください。",
     {"キーボード", "コントローラー"},
     "キーボードを別プレイヤーにする", "自動", "プレイヤー", "コントローラー設定", "ボタン配置", "ボタンアイコン",
     "A: 下 (A / Cross)     B: 右 (B / Circle)",
     {"十字キー左", "十字キー上", "十字キー右", "十字キー下", "Cross", "Circle", "Square", "Triangle"},
     {"パフォーマンス表示", "1% Low", "ゲーム速度", "フレーム時間グラフ", "表示位置"},
     "左上", "日本語", "このメニューの言語です。", "メモリ解放のしきい値", "低VRAMプロファイル",
     "テクスチャプロファイルを適用するにはゲームを再起動してください。", "もう一度押すと終了します"},
    // Arabic
    {"إعدادات سريعة",
     {"الفيديو", "الصوت", "التحكم", "العرض", "النظام"},
     {"تحديد", "رجوع", "تبويب", "إغلاق", "F1 / Esc"},
     {"إيقاف", "تشغيل"},
     {"الشاشة", "الصورة", "توقيت الإطارات", "التكبير", "حدة FSR", "تنعيم الحواف", "الترشيح متباين الخواص",
      "المزامنة الرأسية", "الاهتزاز", "اللعبة", "إنهاء اللعبة", "لغة القائمة"},
     "نسبة العرض إلى الارتفاع", "يسري في المرة القادمة التي تبدأ فيها اللعبة.", "16:9 (الأصلية)",
     "حجم النافذة / الإخراج", "الدقة الداخلية", "أصلية / ديناميكية", "ملء الشاشة",
     "يملأ الشاشة بالكامل. يمكن التبديل أيضًا بالمفتاح F11.", "دائمًا في المقدمة", "حد معدل الإطارات",
     "تُطبَّق الدقة الداخلية بعد إعادة تشغيل اللعبة.", "يُطبَّق الترشيح متباين الخواص بعد إعادة تشغيل اللعبة.",
     "مستوى صوت اللعبة", "كتم الصوت", "مخرج الصوت", "ستيريو", "فصل الستيريو", "لغة اللعبة",
     "أعد تشغيل اللعبة لتطبيق اللغة.",
     {"لوحة المفاتيح", "وحدة التحكم"},
     "لوحة المفاتيح كلاعب منفصل", "تلقائي", "اللاعب", "إعداد وحدة التحكم", "تخطيط الأزرار", "أيقونات الأزرار",
     "A: أسفل (A / Cross)     B: يمين (B / Circle)",
     {"أسهم الاتجاه يسار", "أسهم الاتجاه أعلى", "أسهم الاتجاه يمين", "أسهم الاتجاه أسفل", "Cross", "Circle", "Square",
      "Triangle"},
     {"عرض الأداء", "أدنى 1٪", "سرعة اللعبة", "مخطط زمن الإطار", "الموضع"},
     "أعلى اليسار", "العربية", "لغة هذه القائمة.", "حد تنظيف الذاكرة", "ملف VRAM المنخفضة",
     "أعد تشغيل اللعبة لتطبيق ملف الخامات.", "اضغط مرة أخرى للخروج"},
    // Russian
    {"Быстрые настройки",
     {"Видео", "Звук", "Управление", "Оверлей", "Система"},
     {"Выбрать", "Назад", "Вкладка", "Закрыть", "F1 / Esc"},
     {"Выкл.", "Вкл."},
     {"Экран", "Изображение", "Темп кадров", "Масштабирование", "Резкость FSR", "Сглаживание",
      "Анизотропная фильтрация", "Вертикальная синхронизация", "Вибрация", "Игра", "Выйти из игры", "Язык меню"},
     "Соотношение сторон", "Вступит в силу при следующем запуске игры.", "16:9 (исходное)",
     "Размер окна / вывода", "Внутреннее разрешение", "Исходное / динамическое", "Полноэкранный режим",
     "Игра занимает весь экран. Переключается также клавишей F11.", "Поверх всех окон", "Ограничение частоты кадров",
     "Внутреннее разрешение применяется после перезапуска игры.",
     "Анизотропная фильтрация применяется после перезапуска игры.",
     "Громкость игры", "Выключить звук", "Вывод звука", "Стерео", "Стереобаза", "Язык игры",
     "Перезапустите игру, чтобы применить язык.",
     {"Клавиатура", "Контроллер"},
     "Клавиатура как отдельный игрок", "Автоматически", "Игрок", "Настроить контроллер", "Раскладка кнопок",
     "Значки кнопок", "A: снизу (A / Cross)     B: справа (B / Circle)",
     {"Крестовина влево", "Крестовина вверх", "Крестовина вправо", "Крестовина вниз", "Крест", "Круг", "Квадрат",
      "Треугольник"},
     {"Оверлей производительности", "1% минимум", "Скорость игры", "График времени кадра", "Положение"},
     "Сверху слева", "Русский", "Язык этого меню.", "Порог очистки памяти", "Профиль для малого объёма VRAM",
     "Перезапустите игру, чтобы применить профиль текстур.", "Нажмите ещё раз для выхода"},
    // Turkish
    {"Hızlı Ayarlar",
     {"Görüntü", "Ses", "Kontroller", "Katman", "Sistem"},
     {"Seç", "Geri", "Sekme", "Kapat", "F1 / Esc"},
     {"Kapalı", "Açık"},
     {"Ekran", "Görüntü", "Kare zamanlaması", "Ölçekleme", "FSR keskinliği", "Kenar yumuşatma",
      "Anizotropik filtreleme", "Dikey eşitleme", "Titreşim", "Oyun", "Oyundan çık", "Menü dili"},
     "En boy oranı", "Oyun bir sonraki başlatılışında geçerli olur.", "16:9 (özgün)",
     "Pencere / çıkış boyutu", "İç çözünürlük", "Özgün / Dinamik", "Tam ekran",
     "Tüm ekranı kaplar. F11 ile de açılıp kapatılabilir.", "Her zaman üstte", "Kare hızı sınırı",
     "İç çözünürlük oyun yeniden başlatıldıktan sonra uygulanır.",
     "Anizotropik filtreleme oyun yeniden başlatıldıktan sonra uygulanır.",
     "Oyun ses düzeyi", "Sesi kapat", "Ses çıkışı", "Stereo", "Stereo ayrımı", "Oyun dili",
     "Dili uygulamak için oyunu yeniden başlatın.",
     {"Klavye", "Kontrolcü"},
     "Klavye ayrı oyuncu", "Otomatik", "Oyuncu", "Kontrolcüyü yapılandır", "Düğme düzeni", "Düğme simgeleri",
     "A: alt (A / Cross)     B: sağ (B / Circle)",
     {"Yön tuşu sol", "Yön tuşu yukarı", "Yön tuşu sağ", "Yön tuşu aşağı", "Çarpı", "Daire", "Kare", "Üçgen"},
     {"Performans katmanı", "%1 düşük", "Oyun hızı", "Kare süresi grafiği", "Konum"},
     "Sol üst", "Türkçe", "Bu menünün dili.", "Bellek temizleme eşiği", "Düşük VRAM profili",
     "Doku profilini uygulamak için oyunu yeniden başlatın.", "Çıkmak için tekrar basın"},
    // Dutch
    {"Snelle instellingen",
     {"Video", "Audio", "Besturing", "Overlay", "Systeem"},
     {"Selecteren", "Terug", "Tabblad", "Sluiten", "F1 / Esc"},
     {"Uit", "Aan"},
     {"Beeldscherm", "Beeld", "Frametiming", "Opschaling", "FSR-scherpte", "Anti-aliasing", "Anisotrope filtering",
      "VSync", "Trillen", "Spel", "Spel afsluiten", "Menutaal"},
     "Beeldverhouding", "Gaat in bij de volgende start van het spel.", "16:9 (origineel)",
     "Venster- / uitvoergrootte", "Interne resolutie", "Origineel / dynamisch", "Volledig scherm",
     "Vult het hele scherm. F11 schakelt dit ook om.", "Altijd bovenop", "Framerate-limiet",
     "Interne resolutie geldt na het herstarten van het spel.",
     "Anisotrope filtering geldt na het herstarten van het spel.",
     "Spelvolume", "Geluid dempen", "Audio-uitvoer", "Stereo", "Stereobreedte", "Speltaal",
     "Start het spel opnieuw om de taal toe te passen.",
     {"Toetsenbord", "Controller"},
     "Toetsenbord als aparte speler", "Automatisch", "Speler", "Controller instellen", "Knopindeling",
     "Knoppictogrammen", "A: onder (A / Cross)     B: rechts (B / Circle)",
     {"D-pad links", "D-pad omhoog", "D-pad rechts", "D-pad omlaag", "Kruis", "Cirkel", "Vierkant", "Driehoek"},
     {"Prestatie-overlay", "1%-laagste", "Spelsnelheid", "Framet grafiek", "Overlaypositie"},
     "Linksboven", "Nederlands", "Taal van dit menu.", "Drempel voor geheugenopruiming", "Profiel voor weinig VRAM",
     "Start het spel opnieuw om het textuurprofiel toe te passen.", "Druk nogmaals om af te sluiten"},
    // Simplified Chinese
    {"快速设置",
     {"视频", "音频", "控制", "叠加层", "系统"},
     {"选择", "返回", "标签页", "关闭", "F1 / Esc"},
     {"关闭", "开启"},
     {"显示", "画面", "帧节奏", "放大", "FSR 锐度", "抗锯齿", "各向异性过滤", "垂直同步", "振动", "游戏", "退出游戏",
      "菜单语言"},
     "宽高比", "下次启动游戏时生效。", "16:9（原始）",
     "窗口 / 输出尺寸", "内部分辨率", "原始 / 动态", "全屏", "填满整个屏幕。也可按 F11 切换。", "窗口置顶", "帧率上限",
     "内部分辨率在重启游戏后生效。", "各向异性过滤在重启游戏后生效。",
     "游戏音量", "静音", "音频输出", "立体声", "立体声分离度", "游戏语言", "重启游戏以应用语言。",
     {"键盘", "控制器"},
     "键盘作为独立玩家", "自动", "玩家", "配置控制器", "按键布局", "按键图标",
     "A：下 (A / Cross)     B：右 (B / Circle)",
     {"方向键左", "方向键上", "方向键右", "方向键下", "Cross", "Circle", "Square", "Triangle"},
     {"性能叠加层", "1%低帧", "游戏速度", "帧时间图表", "叠加层位置"},
     "左上", "简体中文", "此菜单的语言。", "内存清理阈值", "低显存配置", "重启游戏以应用纹理配置。", "再按一次退出"},
    // Traditional Chinese
    {"快速設定",
     {"視訊", "音訊", "控制", "覆蓋層", "系統"},
     {"選擇", "返回", "分頁", "關閉", "F1 / Esc"},
     {"關閉", "開啟"},
     {"顯示", "畫面", "影格節奏", "放大", "FSR 銳利度", "反鋸齒", "非等向性過濾", "垂直同步", "震動", "遊戲",
      "結束遊戲", "選單語言"},
     "長寬比", "下次啟動遊戲時生效。", "16:9（原始）",
     "視窗 / 輸出大小", "內部解析度", "原始 / 動態", "全螢幕", "填滿整個螢幕。也可按 F11 切換。", "視窗置頂",
     "影格率上限", "內部解析度會在重新啟動遊戲後生效。", "非等向性過濾會在重新啟動遊戲後生效。",
     "遊戲音量", "靜音", "音訊輸出", "立體聲", "立體聲分離度", "遊戲語言", "重新啟動遊戲以套用語言。",
     {"鍵盤", "控制器"},
     "鍵盤作為獨立玩家", "自動", "玩家", "設定控制器", "按鍵配置", "按鍵圖示",
     "A：下 (A / Cross)     B：右 (B / Circle)",
     {"方向鍵左", "方向鍵上", "方向鍵右", "方向鍵下", "Cross", "Circle", "Square", "Triangle"},
     {"效能覆蓋層", "1%低幀", "遊戲速度", "影格時間圖表", "覆蓋層位置"},
     "左上", "繁體中文", "此選單的語言。", "記憶體清理閾值", "低顯示記憶體設定檔", "重新啟動遊戲以套用材質設定檔。",
     "再按一次結束"},
};
// A language added to or dropped from the menu without a matching entry here stops the build.
static_assert(std::size(kTexts) == kMenuLanguages);

// What one row should show: a null description only has to be there, and a row without
// a value is not looked at right of its label.
struct RowText {
  std::string label, value;
  // Left null, the row only needs some description text drawn; row() then reports the expected
  // value as "any".
  const char* desc = nullptr;
  // False for rows whose value side is not compared, such as the keyboard bindings and the unarmed
  // Quit row.
  bool has_value = true;
};

// Rows are listed in the order Down reaches them from row 0, since the test taps Down once per
// entry. The note is checked on every row of the page, and an empty note means none may be drawn.
struct PageText {
  std::vector<RowText> rows;
  std::vector<std::string> sections;  // in page order
  std::string note;
};

// A tab as it shows for a record with the defaults and a window of 1280 x 720. The
// choices the menu names in English in every language are typed in as they are.
PageText page_text(int tab, const Texts& t) {
  // Copied into strings so the brace lists below can mix them with typed-in values.
  const std::string off = t.off_on[0], on = t.off_on[1];
  PageText p;
  switch (tab) {
    case kVideo:
      // Display, Image and Frame pacing, in the order the page draws them.
      p.sections = {t.common[0], t.common[1], t.common[2]};
      // "1280 x 720" follows the record's width and height. Upscaling, sharpness, anti-aliasing,
      // filtering, VSync and the cap show English choices in every language.
      p.rows = {
          {t.aspect, t.aspect_original, t.aspect_desc},
          {t.window_size, "1280 x 720"},
          {t.fullscreen, off, t.fullscreen_desc},
          {t.on_top, off},
          {t.internal, t.internal_original},
          {t.common[3], "FSR 1"},
          {t.common[4], "175%"},
          {t.common[5], "Off"},
          {t.common[6], "Game default"},
          {t.common[7], "Fast"},
          {t.frame_cap, "60 fps"},
      };
      p.note = t.video_note;
      break;
    case kAudio:
      // The Audio tab's own name doubles as its first section title, and Game language as the
      // second.
      p.sections = {t.tabs[1], t.game_language};
      p.rows = {
          {t.volume, "100%"},
          {t.mute, off},
          {t.audio_output, t.stereo},
          {t.separation, "100%"},
          {t.game_language, "English"},
      };
      p.note = t.audio_note;
      break;
    case kControls: {
      // The Controller section is drawn before the Keyboard section.
      p.sections = {t.headers[1], t.headers[0]};
      p.rows.push_back({t.separate, off});
      // Four rows "Player 1".."Player 4" in the language's word, e.g. "Giocatore 2" in Italian,
      // each showing Automatic.
      for (int n = 1; n <= 4; ++n) p.rows.push_back({std::string(t.player) + " " + std::to_string(n), t.automatic});
      p.rows.push_back({t.configure, "Pad 1"});
      p.rows.push_back({t.layout, "Xbox / DualSense"});
      p.rows.push_back({t.icons, t.automatic});
      p.rows.push_back({t.common[8], "100%"});
      // In the default layout each action sits on the input of its own name: the face
      // buttons, the shoulders and sticks, then the d-pad.
      std::string names[16];
      const char* faces[4] = {"A / ", "B / ", "X / ", "Y / "};
      // names[0..3] are the face buttons, e.g. "A / Cross" in English or "A / Croce" in Italian.
      for (int i = 0; i < 4; ++i) names[i] = std::string(faces[i]) + t.directions[4 + i];
      const char* shoulders[8] = {"LB / L1",   "RB / R1",  "LT / L2", "RT / R2",
                                  "Start / +", "Back / -", "L3 / LS", "R3 / RS"};
      // names[4..11] are the shoulder, trigger, menu and stick inputs, typed the same for every
      // language.
      for (int i = 0; i < 8; ++i) names[4 + i] = shoulders[i];
      // names[12..15] are the d-pad inputs in the language's words.
      for (int i = 0; i < 4; ++i) names[12 + i] = t.directions[i];
      const char* actions[12] = {"A", "B", "X", "Y", "L", "R", "ZL", "ZR", "Plus", "Minus", "L Stick", "R Stick"};
      // The first 12 actions have fixed names; the d-pad actions are named by their own input, so
      // for i >= 12 the label equals the value.
      const auto action = [&](int i) { return i < 12 ? std::string(actions[i]) : names[i]; };
      // The 16 controller bindings: label is the action, value the input it sits on.
      for (int i = 0; i < 16; ++i) p.rows.push_back({action(i), names[i]});
      // No key names without the host's: the keys' values are not looked at.
      for (int i = 0; i < 16; ++i) p.rows.push_back({action(i), "", nullptr, false});
      p.note = t.layout_note;  // the layout "Xbox / DualSense"
      break;
    }
    case kOverlay:
      // The Overlay page has no section titles and no note, so every row expects an empty note.
      // The FPS label is English everywhere.
      p.rows = {
          {t.metrics[0], off}, {"FPS", on},      {t.metrics[1], on},
          {t.metrics[2], on},  {t.metrics[3], on}, {t.metrics[4], t.top_left},
      };
      break;
    default:
      // The System section and the Game section, whose title is the common Game entry.
      p.sections = {t.tabs[4], t.common[9]};
      // The language row shows the language's own name. The Quit row has no value until it is
      // armed, which the test checks separately.
      p.rows = {
          {t.common[11], t.language, t.language_desc},
          {t.memory, "8 GB"},
          {t.low_vram, off},
          {t.common[10], "", nullptr, false},
      };
      p.note = t.system_note;
      break;
  }
  // Labels are upper-cased after the rows are built, so the typed-in texts stay in their natural
  // case; values keep theirs.
  for (RowText& r : p.rows) r.label = upper(r.label);
  for (std::string& s : p.sections) s = upper(s);
  return p;
}

// Whether `drawn` shows `want`: whole, or cut to its room with "..." after a head of it.
bool shows(const std::string& drawn, const std::string& want) {
  // An exact match passes. Otherwise the drawn text must end in "..." with more than the dots, and
  // the rest must open `want`: "Risoluzione int..." shows "Risoluzione interna".
  if (drawn == want) return true;
  const size_t n = drawn.size();
  // A drawn "..." alone (n == 3) never passes, and a head longer than `want` fails the compare.
  return n > 3 && drawn.compare(n - 3, 3, "...") == 0 && want.compare(0, n - 3, drawn, 0, n - 3) == 0;
}

// Compares colours without the top byte, which holds alpha in Dear ImGui's packed colours, so text
// is still recognised while its alpha fades.
bool rgb_is(ImU32 a, ImU32 b) { return (a & 0x00FFFFFFu) == (b & 0x00FFFFFFu); }

// Reads one tab's drawn text for the current language and collects mismatches as text, so one
// EXPECT per tab reports them all.
struct Reader {
  // Turns a draw list into runs of text with their colour, bounds and a cut flag.
  test::DrawnText glyphs;
  // The language being read; the test sets it before any reading.
  const Texts* t = nullptr;
  // One line per mismatch; the test clears it per tab and expects it empty.
  std::string faults;
  // Any drawn run containing "##" lands here; in Dear ImGui the part after "##" is an ID and
  // should never appear on screen.
  std::set<std::string> ids_shown;

  // Passes an expected text through the same drawn_form step with the body font, so expectations
  // are compared in the form the reader produces for drawn text.
  std::string form(const std::string& text) const { return test::drawn_form(text.c_str(), ui::body()); }
  void fault(const std::string& what, const std::string& drawn, const std::string& want) {
    faults += what + ": drew \"" + drawn + "\", want \"" + want + "\"\n";
  }
  // A null window gives no runs, so a window that is not drawn shows up as empty text in the
  // comparisons instead of a crash. Every read also records shown IDs.
  std::vector<test::DrawnRun> runs(ImGuiWindow* w) {
    std::vector<test::DrawnRun> out = w ? glyphs.runs(*w->DrawList) : std::vector<test::DrawnRun>();
    for (const test::DrawnRun& r : out)
      if (r.text.find("##") != std::string::npos) ids_shown.insert(r.text);
    return out;
  }

  // The title and tab headers above the page, and the footer's hints below it.
  void frame_texts() {
    // The outer menu window and its page child, looked up by name; the page's rectangle splits the
    // menu's text into above and below.
    ImGuiWindow* menu = test::drawn_window("##nx_menu");
    ImGuiWindow* page = test::drawn_window("##nx_menu/page_");
    // Without both windows no region can be told apart, so nothing more is read.
    if (!menu || !page) {
      faults += "no menu window or page drawn\n";
      return;
    }
    std::string title;
    std::vector<std::string> headers, footer;
    for (const test::DrawnRun& r : runs(menu)) {
      // Runs wholly above the page: accent-coloured ones add to the title, every other run becomes
      // its own tab header.
      if (r.max.y <= page->Pos.y)
        (rgb_is(r.col, ui::kTheme.accent) ? title : headers.emplace_back()) += r.text;
      else if (r.min.y >= page->Pos.y + page->Size.y)
        footer.push_back(r.text);
    }
    if (title != form(t->title)) fault("title", title, form(t->title));
    std::vector<std::string> want_headers;
    for (const char* tab : t->tabs) want_headers.push_back(form(tab));
    // On a mismatch each position is reported, with the shorter list padded by "", so one missing
    // header shows where the lists diverge.
    if (headers != want_headers)
      for (size_t i = 0; i < std::max(headers.size(), want_headers.size()); ++i)
        fault("tab header " + std::to_string(i), i < headers.size() ? headers[i] : "",
              i < want_headers.size() ? want_headers[i] : "");
    // Button glyphs and their hints in drawn order: A Select, B Back, L R Tab, then "– +", Close
    // and the closing keys.
    const std::vector<std::string> want_footer = {"A", form(t->hints[0]), "B", form(t->hints[1]), "L", "R",
                                                  form(t->hints[2]), form("– +"), form(t->hints[3]),
                                                  form(t->hints[4])};
    // Each run is bracketed, so a hint split into two runs or merged with its glyph fails as well
    // as a wrong text, e.g. "[A][Select][B]...".
    std::string got_footer, want_all;
    for (const std::string& s : footer) got_footer += "[" + s + "]";
    for (const std::string& s : want_footer) want_all += "[" + s + "]";
    if (got_footer != want_all) fault("footer", got_footer, want_all);
  }

  // The focused row: its label (the leftmost text in it) and its value (the rightmost,
  // right of the middle); the description panel's text and note; the section titles not
  // seen before, in the order they are drawn.
  void row(const std::string& where, const RowText& want, const std::string& want_note,
           std::vector<std::string>& sections) {
    // The page's row list child; runs outside it are not rows.
    ImGuiWindow* list = test::drawn_window("/##rows_");
    ImGuiWindow* nav = GImGui->NavWindow;
    if (!list || !nav) {
      faults += where + ": no row list or no focused row\n";
      return;
    }
    // NavRectRel[0] is the focused item's rectangle relative to the nav window; converted to
    // screen space, its horizontal middle separates label runs from value runs.
    const ImRect box = ImGui::WindowRectRelToAbs(nav, nav->NavRectRel[0]);
    const float middle = (box.Min.x + box.Max.x) / 2;
    const test::DrawnRun *label = nullptr, *value = nullptr;
    std::vector<test::DrawnRun> in_list = runs(list);
    for (const test::DrawnRun& r : in_list) {
      // Accent2-coloured runs are section titles. Each one is added once, uncut, in draw order,
      // and they never count as label or value. `sections` lives for the whole tab, so titles
      // scrolled into view by later rows are appended in turn.
      if (rgb_is(r.col, ui::kTheme.accent2)) {
        if (!r.cut && std::find(sections.begin(), sections.end(), r.text) == sections.end())
          sections.push_back(r.text);
        continue;
      }
      const ImVec2 c = r.centre();
      // Only runs whose centre lies vertically inside the focused row belong to it.
      if (c.y < box.Min.y || c.y > box.Max.y) continue;
      // The leftmost run is the label.
      if (!label || r.min.x < label->min.x) label = &r;
      // The value must start right of the middle; among those the one reaching furthest right
      // wins.
      if (r.min.x > middle && (!value || r.max.x > value->max.x)) value = &r;
    }
    const std::string got_label = label ? label->text : "", got_value = value ? value->text : "";
    // The focused row has to be drawn in full even though shows() would accept an ellipsis.
    if ((label && label->cut) || (value && value->cut)) faults += where + ": the focused row is cut\n";
    if (!shows(got_label, form(want.label))) fault(where + " label", got_label, form(want.label));
    if (want.has_value && !shows(got_value, form(want.value))) fault(where + " value", got_value, form(want.value));
    std::string desc, note;
    // In the description panel, accent-coloured runs are the page note and every other run adds to
    // the description.
    for (const test::DrawnRun& r : runs(test::drawn_window("/##desc_")))
      (rgb_is(r.col, ui::kTheme.accent) ? note : desc) += r.text;
    // A typed description must match exactly; a null one only needs something drawn, so an empty
    // panel is a fault.
    if (want.desc ? desc != form(want.desc) : desc.empty())
      fault(where + " description", desc, want.desc ? form(want.desc) : "any");
    // The note is compared on every row, so it must not change with focus.
    if (note != form(want_note)) fault(where + " note", note, form(want_note));
  }

  // Whether a toast shows `want`. Toasts fade in by the clock: frames are drawn until it
  // shows or no toast is left.
  bool toast_shows(const std::string& want) {
    const std::string text = form(want);
    // Each pass draws one bare frame holding only the notices at 720 lines and reads the
    // foreground draw list they go to.
    while (ui::notices_active()) {
      nx::test::new_headless_frame();
      ui::take_notices();
      ui::draw_notices(kHeight);
      ImGui::Render();
      std::string drawn;
      for (const test::DrawnRun& r : glyphs.runs(*ImGui::GetForegroundDrawList())) drawn += r.text;
      if (drawn.find(text) != std::string::npos) return true;
      // The fade runs on the clock, so a short sleep lets the next frame show more of the toast.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The last toast left without ever showing the text.
    return false;
  }
};

// The menu at the overlay's own font scale and style for a 720-line window, as the
// presenter's frame draws it.
TEST(QuickSettingsLanguages, EveryTabDrawsItsLanguagesOwnTexts) {
  ensure_context();
  ImGuiIO& io = ImGui::GetIO();
  // The global font scale is saved here and restored at the end, after every language.
  const float scale_before = io.FontGlobalScale;
  io.FontGlobalScale = ui::font_scale(kHeight);
  ui::apply_style(kHeight);
  Reader reader;
  for (int lang = 0; lang < kMenuLanguages; ++lang) {
    // The window size gives the "1280 x 720" value page_text expects, and the language picks the
    // table row.
    Settings given;
    given.width = 1280;
    given.height = 720;
    given.language = lang;
    // A fresh driver per language, so no focus or toast carries over between languages.
    test::MenuDriver m(given, ignore, true, true);
    const Texts& t = kTexts[lang];
    reader.t = &t;
    for (int tab = 0; tab < menu_tab_count(); ++tab) {
      // Cleared per tab so each EXPECT below reports only this tab.
      reader.faults.clear();
      reader.ids_shown.clear();
      // Focus starts on the tab's first row.
      m.focus(tab, 0);
      // The page slides in: read it where it comes to rest.
      for (int i = 0; i < 240; ++i) {
        const ImGuiWindow* before = test::drawn_window("/##rows_");
        const float x = before ? before->Pos.x : -1;
        m.frame();
        const ImGuiWindow* now = test::drawn_window("/##rows_");
        if (now && now->Pos.x == x) break;
      }
      reader.frame_texts();
      const PageText want = page_text(tab, t);
      std::vector<std::string> sections;
      std::vector<ImGuiID> order;
      // One Down tap per expected row after the first, and the nav ID of each row is kept to check
      // that IDs are distinct and to find the filtering row later.
      for (size_t r = 0; r < want.rows.size(); ++r) {
        if (r > 0) m.tap(kVkDown);
        order.push_back(GImGui->NavId);
        reader.row("row " + std::to_string(r), want.rows[r], want.note, sections);
      }
      const std::set<ImGuiID> ids(order.begin(), order.end());
      if (tab == kSystem) {
        // The clock passes the four seconds of an earlier press first, so this press
        // only arms Quit.
        m.frame(-1, 4.1f);
        m.tap(kVkReturn);
        // Focus is still on the last row, Quit, which now has to show the armed text as its value.
        RowText armed = want.rows.back();
        armed.value = t.quit_armed;
        armed.has_value = true;
        reader.row("armed Quit", armed, want.note, sections);
      }
      // A Down tap on the last expected row must leave focus where it is; if it moves, the page
      // has more rows than the table.
      const ImGuiID last = GImGui->NavId;
      m.tap(kVkDown);
      EXPECT_EQ(GImGui->NavId, last) << "language " << lang << " tab " << tab << ": more rows than the table's";
      // Duplicated nav IDs collapse in the set, so its size falls below the row count.
      EXPECT_EQ(ids.size(), want.rows.size()) << "language " << lang << " tab " << tab << ": rows share an ID";
      std::vector<std::string> want_sections;
      // Expected titles go through the same drawn form as the gathered ones before comparing.
      for (const std::string& s : want.sections) want_sections.push_back(reader.form(s));
      EXPECT_EQ(sections, want_sections) << "language " << lang << " tab " << tab;
      EXPECT_EQ(reader.ids_shown, std::set<std::string>()) << "language " << lang << " tab " << tab;
      EXPECT_EQ(reader.faults, "") << "language " << lang << " (" << t.language << ") tab " << tab;
      // Toasts are drawn in frames of their own, which take the menu's focus: last. The
      // change is made just before the toast is read, which lives only a few seconds.
      if (tab == kVideo) {
        // Taps Up from the last row back to row 8; with 11 Video rows that is 2 taps.
        for (size_t r = order.size() - 1; r > kAnisotropyRow; --r) m.tap(kVkUp);
        // ASSERT ends the test here, because tapping Right on another row would change some other
        // setting.
        ASSERT_EQ(GImGui->NavId, order[kAnisotropyRow]) << "language " << lang;
        // Right steps the filtering choice, which should post the restart toast read next.
        m.tap(kVkRight);
        EXPECT_TRUE(reader.toast_shows(t.anisotropy_toast))
            << "language " << lang << ": no toast \"" << t.anisotropy_toast << "\"";
      }
    }
  }
  // Puts the font scale back after all languages have run.
  io.FontGlobalScale = scale_before;
}

}  // namespace
}  // namespace nx::overlay
