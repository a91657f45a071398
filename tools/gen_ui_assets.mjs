// Copies the application's icons and fonts into assets/ from their npm packages, with
// their licences, and draws the application icon:
//   assets/app_icons/<name>.svg   one file per icon name, from @tabler/icons (MIT)
//   assets/fonts/Nunito-*.ttf     the Nunito weights the theme uses, from
//                                 @expo-google-fonts/nunito (SIL OFL 1.1)
//   assets/images/app_icon.svg    the white handset on the brand blue
// Needs node 20 and the two packages:
//   npm install --prefix /tmp/calvoro-tools @tabler/icons @expo-google-fonts/nunito
//   NODE_PATH=/tmp/calvoro-tools/node_modules node tools/gen_ui_assets.mjs
// The output is committed; the build and the tests never run this script.
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const assets = join(here, '..', 'assets');
const modules = process.env.NODE_PATH ?? join(here, 'node_modules');

// Icon name (its file name, "_" written "-") -> the outline icon of the set that draws it.
const icons = {
  'ai-cloud': 'cloud-computing',
  'arrow-shrink-diagonal': 'arrows-diagonal-minimize-2',
  'bluetooth': 'bluetooth',
  'browser-lock': 'lock',
  'browser-multiple-window': 'app-window',
  'busy-computer': 'device-desktop-x',
  'check': 'check',
  'cloud-add': 'cloud-plus',
  'cloud-check': 'cloud-check',
  'cloud-data-transfer': 'cloud-data-connection',
  'cloud-refresh': 'cloud-upload',
  'cog': 'settings',
  'contact-phonebook': 'address-book',
  'delete': 'x',
  'delete-keyboard': 'backspace',
  'fastforward-clock': 'history',
  'hang-up': 'phone-off',
  'incoming-call': 'phone-incoming',
  'invisible': 'eye-off',
  'keyboard': 'dialpad',
  'login': 'login',
  'magnifying-glass2': 'search',
  'microphone': 'microphone',
  'microphone-off': 'microphone-off',
  'missed-call': 'phone-x',
  'move-right': 'arrow-move-right',
  'next': 'chevron-right',
  'outgoing-call': 'phone-outgoing',
  'pause': 'player-pause',
  'phone': 'phone',
  'play': 'player-play',
  'recording-tape-bubble-circle': 'record-mail',
  'refresh': 'refresh',
  'substract': 'minus',
  'user': 'user',
  'user-circle-single': 'user-circle',
  'user-identifier-card': 'id',
  'visible': 'eye',
  'volume-level-high': 'volume',
  'webcam': 'video',
  'webcam-off': 'video-off',
};

const tabler = join(modules, '@tabler', 'icons');
const tablerVersion = JSON.parse(readFileSync(join(tabler, 'package.json'), 'utf8')).version;
const iconDir = join(assets, 'app_icons');
rmSync(iconDir, { recursive: true, force: true });
mkdirSync(iconDir, { recursive: true });
for (const [name, source] of Object.entries(icons)) {
  copyFileSync(join(tabler, 'icons', 'outline', `${source}.svg`), join(iconDir, `${name}.svg`));
}
copyFileSync(join(tabler, 'LICENSE'), join(iconDir, 'LICENSE'));
writeFileSync(join(iconDir, 'SOURCE'),
  `Tabler Icons ${tablerVersion} (https://tabler.io/icons), outline set, MIT licence (LICENSE).\n` +
  'Copied and renamed by tools/gen_ui_assets.mjs:\n' +
  Object.entries(icons).map(([name, source]) => `${name}.svg <- ${source}.svg`).join('\n') + '\n');

// Regular, medium, semi-bold and bold are the weights the text styles ask for; the
// italic serves the voicemail titles and transcriptions.
const nunito = join(modules, '@expo-google-fonts', 'nunito');
const nunitoVersion = JSON.parse(readFileSync(join(nunito, 'package.json'), 'utf8')).version;
const fonts = {
  'Nunito-Regular.ttf': '400Regular/Nunito_400Regular.ttf',
  'Nunito-Italic.ttf': '400Regular_Italic/Nunito_400Regular_Italic.ttf',
  'Nunito-Medium.ttf': '500Medium/Nunito_500Medium.ttf',
  'Nunito-SemiBold.ttf': '600SemiBold/Nunito_600SemiBold.ttf',
  'Nunito-Bold.ttf': '700Bold/Nunito_700Bold.ttf',
};
const fontDir = join(assets, 'fonts');
rmSync(fontDir, { recursive: true, force: true });
mkdirSync(fontDir, { recursive: true });
for (const [name, source] of Object.entries(fonts)) {
  copyFileSync(join(nunito, source), join(fontDir, name));
}
copyFileSync(join(nunito, 'LICENSE_FONT'), join(fontDir, 'OFL.txt'));
writeFileSync(join(fontDir, 'SOURCE'),
  `Nunito (https://github.com/googlefonts/nunito), from @expo-google-fonts/nunito ${nunitoVersion},\n` +
  'SIL Open Font License 1.1 (OFL.txt). Copied by tools/gen_ui_assets.mjs.\n');

// The application icon: the set's handset, white, on a rounded square of the brand blue.
const handset = readFileSync(join(tabler, 'icons', 'outline', 'phone.svg'), 'utf8')
  .match(/<path d="[^"]+"/g).map((p) => `${p} />`).join('\n    ');
mkdirSync(join(assets, 'images'), { recursive: true });
writeFileSync(join(assets, 'images', 'app_icon.svg'),
  `<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect width="256" height="256" rx="56" fill="#0984E3" />
  <g transform="translate(48 48) scale(6.667)" fill="none" stroke="#FCFCFC" stroke-width="2"
     stroke-linecap="round" stroke-linejoin="round">
    ${handset}
  </g>
</svg>
`);
console.log(`wrote ${Object.keys(icons).length} icons, ${Object.keys(fonts).length} fonts and the application icon`);
