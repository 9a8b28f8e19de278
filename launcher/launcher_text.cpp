// The launcher's texts in the first ten menu languages, and the page names of the other
// three; everything else falls back to English.
#include "launcher/screen.h"

#include <algorithm>

#include "overlay/overlay.h"

namespace nx::launcher {

const char* const kLauncherText[10][kLauncherTextCount] = {
    // English
    {"Play", "Game files", "Settings", "Mods", "Updates", "Quit", "Tessarine", "About", "Your game files",
     "Output folder", "ExeFS folder", "RomFS folder", "Game version", "Choose...", "Use it in place", "Copy it",
     "Set up", "Set up game files", "Open output folder", "Open settings", "Folder", "Open the mods folder",
     "Refresh", "Quit Tessarine", "Game files ready", "Game code needs building again", "Game files not set up",
     "Select", "Back", "Pages", "Play", "Start", "Set up first", "Version", "Choose your output folder",
     "Choose your ExeFS folder", "Choose your RomFS folder", "Use this folder", "Use default folder",
     "Up one folder", "Home folder", "Drives", "Folders here", "Other ways", "The system's folder picker", "Cancel",
     "Set up again"},
    // Italian
    {"Gioca", "File di gioco", "Impostazioni", "Mod", "Aggiornamenti", "Esci", "Tessarine", "Informazioni",
     "I tuoi file di gioco", "Cartella di output", "Cartella ExeFS", "Cartella RomFS", "Versione del gioco",
     "Scegli...", "Usala dov'è", "Copiala", "Configurazione", "Configura i file di gioco",
     "Apri la cartella di output", "Apri le impostazioni", "Cartella", "Apri la cartella delle mod", "Aggiorna",
     "Esci da Tessarine", "File di gioco pronti", "Il codice del gioco va ricompilato",
     "File di gioco non configurati", "Seleziona", "Indietro", "Pagine", "Gioca", "Avvia", "Prima configura",
     "Versione", "Scegli la cartella di output", "Scegli la cartella ExeFS", "Scegli la cartella RomFS",
     "Usa questa cartella", "Usa la cartella predefinita", "Cartella superiore", "Cartella home", "Unità",
     "Cartelle qui", "Altri modi", "Selettore di cartelle del sistema", "Annulla", "Configura di nuovo"},
    // German
    {"Spielen", "Spieldateien", "Einstellungen", "Mods", "Updates", "Beenden", "Tessarine", "Über",
     "Deine Spieldateien", "Ausgabeordner", "ExeFS-Ordner", "RomFS-Ordner", "Spielversion", "Auswählen...",
     "Direkt verwenden", "Kopieren", "Einrichten", "Spieldateien einrichten", "Ausgabeordner öffnen",
     "Einstellungen öffnen", "Ordner", "Mod-Ordner öffnen", "Aktualisieren", "Tessarine beenden",
     "Spieldateien bereit", "Spielcode muss neu erstellt werden", "Spieldateien nicht eingerichtet", "Auswählen",
     "Zurück", "Seiten", "Spielen", "Starten", "Erst einrichten", "Version", "Ausgabeordner wählen",
     "ExeFS-Ordner wählen", "RomFS-Ordner wählen", "Diesen Ordner verwenden", "Standardordner verwenden",
     "Einen Ordner höher", "Benutzerordner", "Laufwerke", "Ordner hier", "Andere Wege",
     "Ordnerauswahl des Systems", "Abbrechen", "Neu einrichten"},
    // French
    {"Jouer", "Fichiers du jeu", "Paramètres", "Mods", "Mises à jour", "Quitter", "Tessarine", "À propos",
     "Vos fichiers du jeu", "Dossier de sortie", "Dossier ExeFS", "Dossier RomFS", "Version du jeu",
     "Choisir...", "L'utiliser sur place", "Le copier", "Installation", "Installer les fichiers du jeu",
     "Ouvrir le dossier de sortie", "Ouvrir les paramètres", "Dossier", "Ouvrir le dossier des mods",
     "Actualiser", "Quitter Tessarine", "Fichiers du jeu prêts", "Le code du jeu doit être recompilé",
     "Fichiers du jeu non installés", "Choisir", "Retour", "Pages", "Jouer", "Lancer", "Installer d'abord",
     "Version", "Choisissez votre dossier de sortie", "Choisissez votre dossier ExeFS",
     "Choisissez votre dossier RomFS", "Utiliser ce dossier", "Utiliser le dossier par défaut",
     "Dossier parent", "Dossier personnel", "Lecteurs", "Dossiers ici", "Autres moyens",
     "Sélecteur de dossiers du système", "Annuler", "Réinstaller"},
    // Spanish
    {"Jugar", "Archivos del juego", "Ajustes", "Mods", "Actualizaciones", "Salir", "Tessarine", "Acerca de",
     "Tus archivos del juego", "Carpeta de salida", "Carpeta ExeFS", "Carpeta RomFS", "Versión del juego",
     "Elegir...", "Usarla donde está", "Copiarla", "Preparación", "Preparar los archivos del juego",
     "Abrir la carpeta de salida", "Abrir ajustes", "Carpeta", "Abrir la carpeta de mods", "Actualizar",
     "Salir de Tessarine", "Archivos del juego listos", "Hay que recompilar el código del juego",
     "Archivos del juego sin preparar", "Elegir", "Atrás", "Páginas", "Jugar", "Iniciar", "Prepara primero",
     "Versión", "Elige tu carpeta de salida", "Elige tu carpeta ExeFS", "Elige tu carpeta RomFS",
     "Usar esta carpeta", "Usar la carpeta predeterminada", "Subir una carpeta", "Carpeta personal",
     "Unidades", "Carpetas aquí", "Otras formas", "Selector de carpetas del sistema", "Cancelar",
     "Preparar de nuevo"},
    // Korean
    {"플레이", "게임 파일", "설정", "모드", "업데이트", "종료", "Tessarine", "정보", "내 게임 파일", "출력 폴더",
     "ExeFS 폴더", "RomFS 폴더", "게임 버전", "선택...", "그 자리에서 사용", "복사", "설정하기", "게임 파일 설정",
     "출력 폴더 열기", "설정 열기", "폴더", "모드 폴더 열기", "새로 고침", "Tessarine 종료", "게임 파일 준비됨",
     "게임 코드를 다시 빌드해야 함", "게임 파일이 설정되지 않음", "선택", "뒤로", "페이지", "플레이", "시작",
     "먼저 설정", "버전", "출력 폴더 선택", "ExeFS 폴더 선택", "RomFS 폴더 선택", "이 폴더 사용",
     "기본 폴더 사용", "상위 폴더", "홈 폴더", "드라이브", "이 폴더의 폴더", "다른 방법", "시스템 폴더 선택기",
     "취소", "다시 설정"},
    // Japanese
    {"プレイ", "ゲームファイル", "設定", "MOD", "更新", "終了", "Tessarine", "情報", "あなたのゲームファイル",
     "出力フォルダー", "ExeFSフォルダー", "RomFSフォルダー", "ゲームのバージョン", "選択...", "その場で使う",
     "コピーする", "セットアップ", "ゲームファイルをセットアップ", "出力フォルダーを開く", "設定を開く", "フォルダー",
     "MODフォルダーを開く", "再読み込み", "Tessarineを終了", "ゲームファイル準備完了",
     "ゲームコードの再ビルドが必要", "ゲームファイル未セットアップ", "選択", "戻る", "ページ", "プレイ", "開始",
     "先にセットアップ", "バージョン", "出力フォルダーを選択", "ExeFSフォルダーを選択", "RomFSフォルダーを選択",
     "このフォルダーを使う", "既定のフォルダーを使う", "一つ上のフォルダー", "ホームフォルダー", "ドライブ",
     "ここのフォルダー", "ほかの方法", "システムのフォルダー選択", "キャンセル", "再セットアップ"},
    // Arabic
    {"تشغيل", "ملفات اللعبة", "الإعدادات", "التعديلات", "التحديثات", "خروج", "Tessarine", "حول",
     "ملفات لعبتك", "مجلد الإخراج", "مجلد ExeFS", "مجلد RomFS", "إصدار اللعبة", "اختيار...", "استخدامه في مكانه",
     "نسخه", "الإعداد", "إعداد ملفات اللعبة", "فتح مجلد الإخراج", "فتح الإعدادات", "المجلد", "فتح مجلد التعديلات",
     "تحديث", "إغلاق Tessarine", "ملفات اللعبة جاهزة", "يجب بناء شيفرة اللعبة من جديد", "ملفات اللعبة غير معدة",
     "اختيار", "رجوع", "الصفحات", "تشغيل", "بدء", "الإعداد أولا", "الإصدار", "اختر مجلد الإخراج",
     "اختر مجلد ExeFS", "اختر مجلد RomFS", "استخدام هذا المجلد", "استخدام المجلد الافتراضي", "المجلد الأعلى",
     "المجلد الرئيسي", "الأقراص", "المجلدات هنا", "طرق أخرى", "منتقي المجلدات في النظام", "إلغاء", "الإعداد من جديد"},
    // Russian
    {"Играть", "Файлы игры", "Настройки", "Моды", "Обновления", "Выход", "Tessarine", "О программе",
     "Ваши файлы игры", "Папка вывода", "Папка ExeFS", "Папка RomFS", "Версия игры", "Выбрать...",
     "Использовать на месте", "Копировать", "Подготовка", "Подготовить файлы игры", "Открыть папку вывода",
     "Открыть настройки", "Папка", "Открыть папку модов", "Обновить", "Закрыть Tessarine", "Файлы игры готовы",
     "Код игры нужно собрать заново", "Файлы игры не подготовлены", "Выбрать", "Назад", "Страницы", "Играть",
     "Запуск", "Сначала подготовьте", "Версия", "Выберите папку вывода", "Выберите папку ExeFS",
     "Выберите папку RomFS", "Использовать эту папку", "Папка по умолчанию", "На уровень выше", "Домашняя папка",
     "Диски", "Папки здесь", "Другие способы", "Системный выбор папки", "Отмена", "Подготовить заново"},
    // Turkish
    {"Oyna", "Oyun dosyaları", "Ayarlar", "Modlar", "Güncellemeler", "Çıkış", "Tessarine", "Hakkında",
     "Oyun dosyalarınız", "Çıktı klasörü", "ExeFS klasörü", "RomFS klasörü", "Oyun sürümü", "Seç...",
     "Yerinde kullan", "Kopyala", "Kurulum", "Oyun dosyalarını kur", "Çıktı klasörünü aç", "Ayarları aç", "Klasör",
     "Mod klasörünü aç", "Yenile", "Tessarine'den çık", "Oyun dosyaları hazır", "Oyun kodu yeniden derlenmeli",
     "Oyun dosyaları kurulmadı", "Seç", "Geri", "Sayfalar", "Oyna", "Başlat", "Önce kur", "Sürüm",
     "Çıktı klasörünüzü seçin", "ExeFS klasörünüzü seçin", "RomFS klasörünüzü seçin", "Bu klasörü kullan",
     "Varsayılan klasörü kullan", "Bir üst klasör", "Ev klasörü", "Sürücüler", "Buradaki klasörler",
     "Diğer yollar", "Sistemin klasör seçicisi", "İptal", "Yeniden kur"},
};

const char* const kNavigationText[3][6] = {
    {"Spelen", "Spelbestanden", "Instellingen", "Mods", "Updates", "Afsluiten"},
    {"开始游戏", "游戏文件", "设置", "模组", "更新", "退出"},
    {"開始遊戲", "遊戲檔案", "設定", "模組", "更新", "離開"},
};

const char* const kAspectText[13][3] = {
    {"Aspect ratio", "Takes effect the next time the game starts.", "16:9 (original)"},
    {"Formato schermo", "Si applica al prossimo avvio del gioco.", "16:9 (originale)"},
    {"Seitenverhältnis", "Wird beim nächsten Spielstart wirksam.", "16:9 (Original)"},
    {"Format d'image", "S'applique au prochain lancement du jeu.", "16:9 (original)"},
    {"Relación de aspecto", "Se aplica la próxima vez que inicie el juego.", "16:9 (original)"},
    {"화면 비율", "게임을 다시 시작하면 적용됩니다.", "16:9 (원본)"},
    {"アスペクト比", "次回ゲーム起動時に適用されます。", "16:9 (オリジナル)"},
    {"نسبة العرض إلى الارتفاع", "يتم تطبيقه عند تشغيل اللعبة في المرة القادمة.", "16:9 (أصلي)"},
    {"Соотношение сторон", "Вступит в силу при следующем запуске игры.", "16:9 (оригинал)"},
    {"En-boy oranı", "Oyun bir sonraki başlatıldığında geçerli olur.", "16:9 (özgün)"},
    {"Beeldverhouding", "Wordt toegepast bij de volgende keer dat het spel start.", "16:9 (origineel)"},
    {"画面比例", "将在下次启动游戏时生效。", "16:9 (原始)"},
    {"畫面比例", "將在下次啟動遊戲時生效。", "16:9 (原始)"},
};

const char* lt_in(int language, LauncherText t) {
  const int i = int(t);
  if (i < 0 || i >= kLauncherTextCount) return "";
  if (language >= 0 && language < 10) return kLauncherText[language][i];
  if (language >= 10 && language <= 12 && i < 6) return kNavigationText[language - 10][i];
  return kLauncherText[0][i];
}

const char* lt(LauncherText t) { return lt_in(overlay::menu_language(), t); }

}  // namespace nx::launcher
