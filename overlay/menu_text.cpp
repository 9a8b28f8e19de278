// The Quick Settings menu's own texts in its 13 languages; the rest comes from the
// native window's tables.
#include "overlay/menu_text.h"

#include <algorithm>
#include <cstring>

#include "platform/os/panels/quick_settings_text.h"

namespace nx::overlay {

namespace {

namespace qs = nx::plat::qs;

// Keeps every table lookup inside the 13 language rows: an out-of-range language snaps to the
// nearest end, so -3 reads English (row 0) and 20 reads the last row. Every public lookup below
// passes through it except game_language_name, which takes no menu language.
int clamp_language(int language) { return std::clamp(language, 0, kMenuLanguages - 1); }

// Labels 1, 8 and 9: the only main labels the native window words differently.
const char* const kOwnLabels[kMenuLanguages][3] = {
    {"F1, Esc or Minus + Plus to close", "Fullscreen", "Always on top"},
    {"F1, Esc o Meno + Più per chiudere", "Schermo intero", "Sempre in primo piano"},
    {"F1, Esc oder Minus + Plus zum Schließen", "Vollbild", "Immer im Vordergrund"},
    {"F1, Échap ou Moins + Plus pour fermer", "Plein écran", "Toujours au premier plan"},
    {"F1, Esc o Menos + Más para cerrar", "Pantalla completa", "Siempre visible"},
    {"F1, Esc 또는 마이너스 + 플러스로 닫기", "전체 화면", "항상 위"},
    {"F1、Esc またはマイナス + プラスで閉じる", "フルスクリーン", "常に手前に表示"},
    {"F1 أو Esc أو ناقص + زائد للإغلاق", "ملء الشاشة", "دائمًا في المقدمة"},
    {"F1, Esc или Минус + Плюс — закрыть", "Полноэкранный режим", "Поверх всех окон"},
    {"Kapatmak için F1, Esc veya Eksi + Artı", "Tam ekran", "Her zaman üstte"},
    {"F1, Esc of Min + Plus om te sluiten", "Volledig scherm", "Altijd bovenop"},
    {"按 F1、Esc 或 减号 + 加号 关闭", "全屏", "窗口置顶"},
    {"按 F1、Esc 或 減號 + 加號 關閉", "全螢幕", "視窗置頂"},
};

// Where each main label comes from: an index into the native window's labels, or -1-k
// for entry k of kOwnLabels.
constexpr int kLabelSource[23] = {0,  -1, 2,  3,  4,  5,  6,  7,  -2, -3, 12, 13,
                                  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

// Twelve texts per language, read by column through common_text. Every row must keep the same
// twelve entries in the same order. A word that is the same in several languages, such as "VSync",
// is still written out in each row.
const char* const kCommon[kMenuLanguages][12] = {
    {"Display", "Image", "Frame pacing", "Upscaling", "FSR sharpness", "Anti-aliasing", "Anisotropic filtering",
     "VSync", "Rumble", "Game", "Quit game", "Menu language"},
    {"Schermo", "Immagine", "Ritmo dei frame", "Upscaling", "Nitidezza FSR", "Anti-aliasing", "Filtro anisotropico",
     "VSync", "Vibrazione", "Gioco", "Esci dal gioco", "Lingua del menu"},
    {"Anzeige", "Bild", "Bildtakt", "Hochskalierung", "FSR-Schärfe", "Kantenglättung", "Anisotrope Filterung",
     "VSync", "Vibration", "Spiel", "Spiel beenden", "Menüsprache"},
    {"Affichage", "Image", "Cadence d’images", "Mise à l’échelle", "Netteté FSR", "Anticrénelage",
     "Filtrage anisotrope", "VSync", "Vibrations", "Jeu", "Quitter le jeu", "Langue du menu"},
    {"Pantalla", "Imagen", "Ritmo de fotogramas", "Escalado", "Nitidez FSR", "Antialiasing", "Filtrado anisotrópico",
     "VSync", "Vibración", "Juego", "Salir del juego", "Idioma del menú"},
    {"디스플레이", "화질", "프레임 페이싱", "업스케일링", "FSR 선명도", "안티에일리어싱", "이방성 필터링", "수직 동기화",
     "진동", "게임", "게임 종료", "메뉴 언어"},
    {"ディスプレイ", "画質", "フレームペーシング", "アップスケーリング", "FSR シャープネス", "アンチエイリアス",
     "異方性フィルタリング", "垂直同期", "振動", "ゲーム", "ゲームを終了", "メニューの言語"},
    {"الشاشة", "الصورة", "توقيت الإطارات", "التكبير", "حدة FSR", "تنعيم الحواف", "الترشيح متباين الخواص",
     "المزامنة الرأسية", "الاهتزاز", "اللعبة", "إنهاء اللعبة", "لغة القائمة"},
    {"Экран", "Изображение", "Темп кадров", "Масштабирование", "Резкость FSR", "Сглаживание",
     "Анизотропная фильтрация", "Вертикальная синхронизация", "Вибрация", "Игра", "Выйти из игры", "Язык меню"},
    {"Ekran", "Görüntü", "Kare zamanlaması", "Ölçekleme", "FSR keskinliği", "Kenar yumuşatma",
     "Anizotropik filtreleme", "Dikey eşitleme", "Titreşim", "Oyun", "Oyundan çık", "Menü dili"},
    {"Beeldscherm", "Beeld", "Frametiming", "Opschaling", "FSR-scherpte", "Anti-aliasing", "Anisotrope filtering",
     "VSync", "Trillen", "Spel", "Spel afsluiten", "Menutaal"},
    {"显示", "画面", "帧节奏", "放大", "FSR 锐度", "抗锯齿", "各向异性过滤", "垂直同步", "振动", "游戏", "退出游戏",
     "菜单语言"},
    {"顯示", "畫面", "影格節奏", "放大", "FSR 銳利度", "反鋸齒", "非等向性過濾", "垂直同步", "震動", "遊戲", "結束遊戲",
     "選單語言"},
};

// Read through aspect_text by position: column 0 is the row name, 1 the note that the change waits
// for the next start, and 2 the label of the 16:9 choice. Inserting a text shifts every later
// index.
const char* const kAspectTexts[kMenuLanguages][3] = {
    {"Aspect ratio", "Takes effect the next time the game starts.", "16:9 (original)"},
    {"Proporzioni", "Ha effetto al prossimo avvio del gioco.", "16:9 (originale)"},
    {"Seitenverhältnis", "Wirkt beim nächsten Start des Spiels.", "16:9 (original)"},
    {"Format d’image", "Prend effet au prochain lancement du jeu.", "16:9 (d’origine)"},
    {"Relación de aspecto", "Se aplica la próxima vez que se inicie el juego.", "16:9 (original)"},
    {"화면 비율", "다음에 게임을 시작할 때 적용됩니다.", "16:9 (원본)"},
    {"アスペクト比", "次回ゲームを起動したときに反映されます。", "16:9 (オリジナル)"},
    {"نسبة العرض إلى الارتفاع", "يسري في المرة القادمة التي تبدأ فيها اللعبة.", "16:9 (الأصلية)"},
    {"Соотношение сторон", "Вступит в силу при следующем запуске игры.", "16:9 (исходное)"},
    {"En boy oranı", "Oyun bir sonraki başlatılışında geçerli olur.", "16:9 (özgün)"},
    {"Beeldverhouding", "Gaat in bij de volgende start van het spel.", "16:9 (origineel)"},
    {"宽高比", "下次启动游戏时生效。", "16:9（原始）"},
    {"長寬比", "下次啟動遊戲時生效。", "16:9（原始）"},
};

// Read through audio_text by position: the output row's name, its description, and the restart
// note. Then come the three output modes in the order Stereo, Mono, 5.1 at columns 3 to 5, and
// last the stereo separation row's name and description.
const char* const kAudioTexts[kMenuLanguages][8] = {
    {"Audio output",
     "Stereo, Mono (same mix on both speakers), or 5.1 PCM Surround (5.1 requires a restart).",
     "Restart the game to apply 5.1 output.", "Stereo", "Mono", "5.1 Surround (PCM)", "Stereo separation",
     "Controls how wide sound effects are panned between left and right speakers."},
    {"Uscita audio",
     "Stereo, Mono (lo stesso mix su entrambi gli altoparlanti) o Surround 5.1 PCM (il 5.1 richiede un riavvio).",
     "Riavvia il gioco per applicare l’uscita 5.1.", "Stereo", "Mono", "Surround 5.1 (PCM)", "Separazione stereo",
     "Regola quanto gli effetti sonori si spostano tra l’altoparlante sinistro e quello destro."},
    {"Audioausgabe",
     "Stereo, Mono (gleiche Mischung auf beiden Lautsprechern) oder 5.1-PCM-Surround (5.1 erfordert einen Neustart).",
     "Starte das Spiel neu, um die 5.1-Ausgabe zu übernehmen.", "Stereo", "Mono", "5.1-Surround (PCM)",
     "Stereobreite", "Legt fest, wie weit Soundeffekte zwischen linkem und rechtem Lautsprecher verteilt werden."},
    {"Sortie audio",
     "Stéréo, Mono (même mixage sur les deux haut-parleurs) ou Surround 5.1 PCM (le 5.1 demande un redémarrage).",
     "Redémarrez le jeu pour appliquer la sortie 5.1.", "Stéréo", "Mono", "Surround 5.1 (PCM)", "Séparation stéréo",
     "Règle la largeur de répartition des effets sonores entre les haut-parleurs gauche et droit."},
    {"Salida de audio",
     "Estéreo, Mono (la misma mezcla en ambos altavoces) o Envolvente 5.1 PCM (el 5.1 requiere reiniciar).",
     "Reinicia el juego para aplicar la salida 5.1.", "Estéreo", "Mono", "Envolvente 5.1 (PCM)",
     "Separación estéreo",
     "Controla cuánto se reparten los efectos de sonido entre los altavoces izquierdo y derecho."},
    {"오디오 출력", "스테레오, 모노(두 스피커에 같은 믹스) 또는 5.1 PCM 서라운드(5.1은 다시 시작해야 함).",
     "5.1 출력을 적용하려면 게임을 다시 시작하세요.", "스테레오", "모노", "5.1 서라운드 (PCM)", "스테레오 분리",
     "효과음이 왼쪽과 오른쪽 스피커 사이에 얼마나 넓게 퍼지는지 조절합니다."},
    {"オーディオ出力", "ステレオ、モノラル (両方のスピーカーに同じ音)、または 5.1 PCM サラウンド (5.1 は再起動が必要)。",
     "5.1 出力を適用するにはゲームを再起動してください。", "ステレオ", "モノラル", "5.1 サラウンド (PCM)",
     "ステレオの広がり", "効果音が左右のスピーカーにどれだけ広く振り分けられるかを調整します。"},
    {"مخرج الصوت", "ستيريو أو أحادي (المزيج نفسه على السماعتين) أو محيطي 5.1 PCM (يتطلب 5.1 إعادة التشغيل).",
     "أعد تشغيل اللعبة لتطبيق مخرج 5.1.", "ستيريو", "أحادي", "محيطي 5.1 (PCM)", "فصل الستيريو",
     "يتحكم في مدى توزيع المؤثرات الصوتية بين السماعتين اليسرى واليمنى."},
    {"Вывод звука", "Стерео, моно (одинаковый звук в обоих динамиках) или 5.1 PCM (для 5.1 нужен перезапуск).",
     "Перезапустите игру, чтобы включить вывод 5.1.", "Стерео", "Моно", "Объёмный 5.1 (PCM)", "Стереобаза",
     "Определяет, насколько широко звуковые эффекты разносятся между левым и правым динамиком."},
    {"Ses çıkışı", "Stereo, Mono (iki hoparlörde aynı karışım) veya 5.1 PCM Surround (5.1 yeniden başlatma gerektirir).",
     "5.1 çıkışını uygulamak için oyunu yeniden başlatın.", "Stereo", "Mono", "5.1 Surround (PCM)",
     "Stereo ayrımı", "Ses efektlerinin sol ve sağ hoparlör arasında ne kadar geniş dağıldığını ayarlar."},
    {"Audio-uitvoer", "Stereo, Mono (dezelfde mix op beide luidsprekers) of 5.1 PCM-surround (5.1 vraagt een herstart).",
     "Start het spel opnieuw om 5.1-uitvoer toe te passen.", "Stereo", "Mono", "5.1-surround (PCM)",
     "Stereobreedte", "Bepaalt hoe breed geluidseffecten over de linker- en rechterluidspreker worden verdeeld."},
    {"音频输出", "立体声、单声道（两个扬声器输出相同混音）或 5.1 PCM 环绕声（5.1 需要重启）。",
     "重启游戏以应用 5.1 输出。", "立体声", "单声道", "5.1 环绕声 (PCM)", "立体声分离度",
     "控制音效在左右扬声器之间分布的宽度。"},
    {"音訊輸出", "立體聲、單聲道（兩個喇叭輸出相同混音）或 5.1 PCM 環繞音效（5.1 需要重新啟動）。",
     "重新啟動遊戲以套用 5.1 輸出。", "立體聲", "單聲道", "5.1 環繞音效 (PCM)", "立體聲分離度",
     "控制音效在左右喇叭之間分布的寬度。"},
};

// Read through input_text. Its fourteen fixed positions hold row names and their descriptions, and
// the device choices Automatic, None and Keyboard at 2 to 4. They also hold the word for a
// disconnected pad, the Player prefix, the key-capture prompt, and the button-icon row with its
// restart note.
const char* const kInputText[kMenuLanguages][14] = {
    {"Keyboard as separate player", "Keyboard is player 1; controllers start at player 2.", "Automatic", "None",
     "Keyboard", "offline", "Player", "Choose this player's input device.", "Configure controller",
     "Choose which controller to configure.", "Press a key...", "Button icons",
     "In-game button icon style synced with Pad 1's bindings. Requires restart.",
     "Restart the game to apply button icons."},
    {"Tastiera come giocatore separato", "La tastiera è il giocatore 1; i controller partono dal giocatore 2.",
     "Automatico", "Nessuno", "Tastiera", "non collegato", "Giocatore", "Scegli il dispositivo di questo giocatore.",
     "Configura controller", "Scegli quale controller configurare.", "Premi un tasto...", "Icone dei pulsanti",
     "Stile delle icone dei pulsanti nel gioco, allineato ai comandi del Pad 1. Richiede un riavvio.",
     "Riavvia il gioco per applicare le icone dei pulsanti."},
    {"Tastatur als eigener Spieler", "Die Tastatur ist Spieler 1; Controller beginnen bei Spieler 2.", "Automatisch",
     "Keines", "Tastatur", "getrennt", "Spieler", "Wähle das Eingabegerät dieses Spielers.", "Controller einrichten",
     "Wähle, welcher Controller eingerichtet wird.", "Taste drücken...", "Tastensymbole",
     "Stil der Tastensymbole im Spiel, passend zur Belegung von Pad 1. Erfordert einen Neustart.",
     "Starte das Spiel neu, um die Tastensymbole zu übernehmen."},
    {"Clavier comme joueur séparé", "Le clavier est le joueur 1 ; les manettes commencent au joueur 2.",
     "Automatique", "Aucun", "Clavier", "déconnectée", "Joueur", "Choisissez le périphérique de ce joueur.",
     "Configurer la manette", "Choisissez la manette à configurer.", "Appuyez sur une touche...",
     "Icônes des boutons",
     "Style des icônes de boutons en jeu, selon les assignations du Pad 1. Redémarrage requis.",
     "Redémarrez le jeu pour appliquer les icônes de boutons."},
    {"Teclado como jugador aparte", "El teclado es el jugador 1; los mandos empiezan en el jugador 2.", "Automático",
     "Ninguno", "Teclado", "desconectado", "Jugador", "Elige el dispositivo de este jugador.", "Configurar mando",
     "Elige qué mando configurar.", "Pulsa una tecla...", "Iconos de botones",
     "Estilo de los iconos de botones en el juego, según las asignaciones del Pad 1. Requiere reiniciar.",
     "Reinicia el juego para aplicar los iconos de botones."},
    {"키보드를 별도 플레이어로", "키보드는 플레이어 1이고, 컨트롤러는 플레이어 2부터 시작합니다.", "자동", "없음",
     "키보드", "연결 안 됨", "플레이어", "이 플레이어의 입력 장치를 선택합니다.", "컨트롤러 설정",
     "설정할 컨트롤러를 선택합니다.", "키를 누르세요...", "버튼 아이콘",
     "Pad 1의 버튼 설정에 맞춘 게임 내 버튼 아이콘 스타일. 다시 시작해야 합니다.",
     "버튼 아이콘을 적용하려면 게임을 다시 시작하세요."},
    {"キーボードを別プレイヤーにする", "キーボードがプレイヤー 1 になり、コントローラーはプレイヤー 2 から割り当てられます。",
     "自動", "なし", "キーボード", "未接続", "プレイヤー", "このプレイヤーの入力デバイスを選びます。", "コントローラー設定",
     "設定するコントローラーを選びます。", "キーを押してください...", "ボタンアイコン",
     "Pad 1 の割り当てに合わせたゲーム内のボタンアイコン。再起動が必要です。",
     "ボタンアイコンを適用するにはゲームを再起動してください。"},
    {"لوحة المفاتيح كلاعب منفصل", "لوحة المفاتيح هي اللاعب 1؛ وتبدأ وحدات التحكم من اللاعب 2.", "تلقائي", "لا شيء",
     "لوحة المفاتيح", "غير متصل", "اللاعب", "اختر جهاز الإدخال لهذا اللاعب.", "إعداد وحدة التحكم",
     "اختر وحدة التحكم التي تريد إعدادها.", "اضغط على مفتاح...", "أيقونات الأزرار",
     "نمط أيقونات الأزرار داخل اللعبة متوافق مع تعيينات Pad 1. يتطلب إعادة التشغيل.",
     "أعد تشغيل اللعبة لتطبيق أيقونات الأزرار."},
    {"Клавиатура как отдельный игрок", "Клавиатура — игрок 1; контроллеры начинаются с игрока 2.", "Автоматически",
     "Нет", "Клавиатура", "не подключён", "Игрок", "Выберите устройство ввода этого игрока.",
     "Настроить контроллер", "Выберите контроллер для настройки.", "Нажмите клавишу...", "Значки кнопок",
     "Стиль значков кнопок в игре по назначениям Pad 1. Нужен перезапуск.",
     "Перезапустите игру, чтобы применить значки кнопок."},
    {"Klavye ayrı oyuncu", "Klavye 1. oyuncudur; kontrolcüler 2. oyuncudan başlar.", "Otomatik", "Yok", "Klavye",
     "bağlı değil", "Oyuncu", "Bu oyuncunun giriş aygıtını seçin.", "Kontrolcüyü yapılandır",
     "Yapılandırılacak kontrolcüyü seçin.", "Bir tuşa basın...", "Düğme simgeleri",
     "Pad 1 atamalarına uyan oyun içi düğme simgesi stili. Yeniden başlatma gerekir.",
     "Düğme simgelerini uygulamak için oyunu yeniden başlatın."},
    {"Toetsenbord als aparte speler", "Het toetsenbord is speler 1; controllers beginnen bij speler 2.",
     "Automatisch", "Geen", "Toetsenbord", "niet verbonden", "Speler", "Kies het invoerapparaat van deze speler.",
     "Controller instellen", "Kies welke controller je instelt.", "Druk op een toets...", "Knoppictogrammen",
     "Stijl van de knoppictogrammen in het spel, volgens de toewijzingen van Pad 1. Vraagt een herstart.",
     "Start het spel opnieuw om de knoppictogrammen toe te passen."},
    {"键盘作为独立玩家", "键盘为玩家 1；控制器从玩家 2 开始。", "自动", "无", "键盘", "未连接", "玩家",
     "选择此玩家的输入设备。", "配置控制器", "选择要配置的控制器。", "请按一个键...", "按键图标",
     "游戏内按键图标样式，与 Pad 1 的按键绑定一致。需要重启。", "重启游戏以应用按键图标。"},
    {"鍵盤作為獨立玩家", "鍵盤為玩家 1；控制器從玩家 2 開始。", "自動", "無", "鍵盤", "未連線", "玩家",
     "選擇此玩家的輸入裝置。", "設定控制器", "選擇要設定的控制器。", "請按一個鍵...", "按鍵圖示",
     "遊戲內按鍵圖示樣式，與 Pad 1 的按鍵綁定一致。需要重新啟動。", "重新啟動遊戲以套用按鍵圖示。"},
};

// Read through direction_text: columns 0 to 3 are the d-pad in the order left, up, right, down,
// and columns 4 to 7 are the four face buttons. Several languages keep the face-button names in
// English, written out in full rather than left null.
const char* const kInputDirections[kMenuLanguages][8] = {
    {"D-pad Left", "D-pad Up", "D-pad Right", "D-pad Down", "Cross", "Circle", "Square", "Triangle"},
    {"Croce sinistra", "Croce su", "Croce destra", "Croce giù", "Croce", "Cerchio", "Quadrato", "Triangolo"},
    {"Steuerkreuz links", "Steuerkreuz oben", "Steuerkreuz rechts", "Steuerkreuz unten", "Kreuz", "Kreis",
     "Quadrat", "Dreieck"},
    {"Croix gauche", "Croix haut", "Croix droite", "Croix bas", "Croix", "Rond", "Carré", "Triangle"},
    {"Cruceta izquierda", "Cruceta arriba", "Cruceta derecha", "Cruceta abajo", "Cruz", "Círculo", "Cuadrado",
     "Triángulo"},
    {"방향 패드 왼쪽", "방향 패드 위", "방향 패드 오른쪽", "방향 패드 아래", "Cross", "Circle", "Square", "Triangle"},
    {"十字キー左", "十字キー上", "十字キー右", "十字キー下", "Cross", "Circle", "Square", "Triangle"},
    {"أسهم الاتجاه يسار", "أسهم الاتجاه أعلى", "أسهم الاتجاه يمين", "أسهم الاتجاه أسفل", "Cross", "Circle", "Square",
     "Triangle"},
    {"Крестовина влево", "Крестовина вверх", "Крестовина вправо", "Крестовина вниз", "Крест", "Круг", "Квадрат",
     "Треугольник"},
    {"Yön tuşu sol", "Yön tuşu yukarı", "Yön tuşu sağ", "Yön tuşu aşağı", "Çarpı", "Daire", "Kare", "Üçgen"},
    {"D-pad links", "D-pad omhoog", "D-pad rechts", "D-pad omlaag", "Kruis", "Cirkel", "Vierkant", "Driehoek"},
    {"方向键左", "方向键上", "方向键右", "方向键下", "Cross", "Circle", "Square", "Triangle"},
    {"方向鍵左", "方向鍵上", "方向鍵右", "方向鍵下", "Cross", "Circle", "Square", "Triangle"},
};

// One text per language in a flat array, so it cannot go through pick, which needs a
// two-dimensional table. anisotropy_toast clamps the language itself and has no English fallback,
// so no entry here may be null.
const char* const kAnisotropyToast[kMenuLanguages] = {
    "Anisotropic filtering applies after restarting the game.",
    "Il filtro anisotropico si applica dopo il riavvio del gioco.",
    "Die anisotrope Filterung gilt nach einem Neustart des Spiels.",
    "Le filtrage anisotrope s’applique après le redémarrage du jeu.",
    "El filtrado anisotrópico se aplica al reiniciar el juego.",
    "이방성 필터링은 게임을 다시 시작한 후 적용됩니다.",
    "異方性フィルタリングはゲームの再起動後に適用されます。",
    "يُطبَّق الترشيح متباين الخواص بعد إعادة تشغيل اللعبة.",
    "Анизотропная фильтрация применяется после перезапуска игры.",
    "Anizotropik filtreleme oyun yeniden başlatıldıktan sonra uygulanır.",
    "Anisotrope filtering geldt na het herstarten van het spel.",
    "各向异性过滤在重启游戏后生效。",
    "非等向性過濾會在重新啟動遊戲後生效。",
};

// The row descriptions: English first, then the other twelve languages in menu order;
// a null entry falls back to English.
struct Desc {
  // Slot 0 holds the English text and is also the search key. Slots an initializer leaves out are
  // null by aggregate initialization, and translated_desc reads a null slot as no translation.
  const char* text[kMenuLanguages];
};

// Holds 27 entries, the same count as kDescriptionCount. translated_desc finds an entry by
// comparing its English text character for character. An English text edited here must therefore
// match the string the menu passes in exactly, or that text is shown untranslated in every
// language.
constexpr Desc kDescriptions[27] = {
    {{"Fill the whole screen. F11 also switches it."}},
    {{"Keep the game window above other windows. Not available on Wayland."}},
    {{"Size of the game window in pixels. Not available in fullscreen."}},
    {{"The resolution the game renders at. Original lets the game choose (it lowers it under load); higher is sharper and costs more GPU time. Native renders at the size the image is shown, so nothing is stretched. Applies after restarting the game."}},
    {{"How the game's image is enlarged when it is smaller than the window (a lower internal resolution, or fullscreen above 1080p). FSR 1 (AMD FidelityFX Super Resolution) keeps edges sharp; Bilinear is a plain stretch."}},
    {{"FSR 1's sharpening: higher is sharper (more contrast on edges), lower is softer."}},
    {{"Smooths jagged edges on the final image. FXAA is quick and can soften fine detail a little; the game's own anti-aliasing stays as it is."}},
    {{"Keeps textures sharp on surfaces seen at an angle. Game default uses the game's own setting; higher costs a little GPU time. Applies after restarting the game."}},
    {{"How frames reach the screen. On: waits for the display (no tearing; smooth with FreeSync/G-Sync). Fast: the newest frame at each refresh (the default). Adaptive: waits unless a frame is late. Off: at once (can tear)."}},
    {{"Maximum frame rate. 30, 60, 90, 120 and 144 FPS are available. Higher caps need a display and PC that can sustain them; the game simulation remains at normal speed."}},
    {{"The game's volume."}},
    {{"Silence the game without changing its volume."}},
    {{"Select the game's text language. Changes apply after restarting."}},
    {{"Which controller button is A. Xbox / DualSense: A at the bottom. A on the right: A on the right, B at the bottom."}},
    {{"How strongly the controller vibrates when the game asks for it. 0% turns it off."}},
    {{"The controller button for this action: left / right picks another. The layout's default clears the change."}},
    {{"Select, then press the key for this action. Esc cancels."}},
    {{"A performance panel in a corner of the screen."}},
    {{"Frames per second over the last 60 frames."}},
    {{"The frame rate of the slowest 1% of the last 300 frames: it shows stutter."}},
    {{"How fast the game runs against its own target: 100% is full speed."}},
    {{"The time of each of the last 300 frames, 0 to 50 ms."}},
    {{"The corner the panel sits in."}},
    {{"Language of this menu."}},
    {{"On desktop, passing this threshold asks Vulkan to release unused reusable images and keeps the game running. Android uses it as a safety stop. It cannot free textures in use and is not a direct GPU VRAM limit."}},
    {{"For graphics cards with little video memory: decoded textures are kept compressed (BC3), at a small cost in quality. Applies after restarting the game."}},
    {{"Close the game. Progress since the game last saved is lost. Select twice to confirm."}},
};

// One function serves every [13][N] table: N is deduced from the table's column count, so the
// bound check follows each table's own width. The native window's tables must have the same shape
// to be passed here.
template <int N>
const char* pick(const char* const (&table)[kMenuLanguages][N], int language, int i) {
  // An index outside the row yields an empty string instead of reading past it; for example,
  // common_text(lang, 12) returns "".
  if (i < 0 || i >= N) return "";
  const char* text = table[clamp_language(language)][i];
  // A null cell falls back to the same column of row 0: if a language left column 4 null, the
  // English text of column 4 would be returned. That English cell must not itself be null.
  return text ? text : table[0][i];
}

}  // namespace

// Indexed by action 0 to 11. These names are the same in every language, so they are kept out of
// the per-language tables.
const char* const kActions[12] = {"A", "B", "X", "Y", "L", "R", "ZL", "ZR", "Plus", "Minus", "L Stick", "R Stick"};
// Each of the eight strings names one physical input in both naming conventions, also
// untranslated.
const char* const kPhysical[8] = {"LB / L1", "RB / R1", "LT / L2", "RT / R2", "Start / +", "Back / -", "L3 / LS",
                                  "R3 / RS"};

// Builds all 13 label sets on the first call, and later calls only clamp and index. The returned
// reference stays valid for the rest of the program.
const Labels& labels_for(int language) {
  // A function-local static is initialized once, on first use, and the language makes that
  // initialization thread-safe.
  static const auto all = [] {
    // The array is wrapped in a struct because a lambda cannot return a raw array by value.
    struct All {
      Labels l[kMenuLanguages];
    } a{};
    for (int lang = 0; lang < kMenuLanguages; ++lang)
      for (int i = 0; i < 23; ++i) {
        // A negative source decodes as -1-k: -1 gives k = 0 (the closing hint), -2 gives 1
        // (Fullscreen) and -3 gives 2 (Always on top). A non-negative source indexes the native
        // labels directly, so label 10 reads native label 12. Native labels 1, 8 to 11 and 14 are
        // never read.
        const int from = kLabelSource[i];
        a.l[lang].text[i] = from >= 0 ? qs::kLabels[lang][from] : kOwnLabels[lang][-1 - from];
      }
    return a;
  }();
  // Clamping means the reference always points at one of the 13 sets built above.
  return all.l[clamp_language(language)];
}

const char* common_text(int language, int i) { return pick(kCommon, language, i); }
const char* aspect_text(int language, int i) { return pick(kAspectTexts, language, i); }
// Taken whole from the native window's table in display order; kInternalOrder turns an entry index
// into the stored preset, so entry 1 is preset 9.
const char* internal_text(int language, int i) { return pick(qs::kInternalResolution, language, i); }
const char* audio_text(int language, int i) { return pick(kAudioTexts, language, i); }
const char* input_text(int language, int i) { return pick(kInputText, language, i); }
// This and the next two read the native window's tables too, so both menus show the same header,
// metric and corner texts.
const char* header_text(int language, int i) { return pick(qs::kControlHeaders, language, i); }
const char* overlay_label(int language, int i) { return pick(qs::kOverlayLabels, language, i); }
const char* position_text(int language, int i) { return pick(qs::kOverlayPositions, language, i); }
const char* direction_text(int language, int i) { return pick(kInputDirections, language, i); }
// Clamps the language directly, because the toast table has a single column and does not fit pick.
const char* anisotropy_toast(int language) { return kAnisotropyToast[clamp_language(language)]; }
const char* language_name(int language) { return qs::kLanguageNames[clamp_language(language)]; }
// Takes a game language index, not a menu language. It is therefore bounded to the twelve game
// languages and returns "" outside 0 to 11 instead of clamping.
const char* game_language_name(int i) { return i >= 0 && i < 12 ? qs::kGameLanguageNames[i] : ""; }

// Returns either a pointer into kDescriptions or the argument itself. For untranslated text, the
// result lives only as long as the caller's string.
const char* translated_desc(const char* english, int language) {
  // A null English text yields "", so callers can show the result without checking it.
  if (!english) return "";
  const int lang = clamp_language(language);
  // English needs no search: the argument comes back as passed, even if it is not in the table.
  if (lang == 0) return english;
  for (const Desc& d : kDescriptions)
    if (std::strcmp(d.text[0], english) == 0) return d.text[lang] ? d.text[lang] : english;
  // Text not in the table passes through unchanged, so its row shows the same English text in
  // every language.
  return english;
}

}  // namespace nx::overlay
