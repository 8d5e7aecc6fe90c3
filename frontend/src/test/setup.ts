// Set up before every test file.
//
// The code editor puts its theme into a style element when its first view mounts, and the test page
// parses and checks each of the theme's declarations: most of a second, once in every test file, under
// load enough to push that file's first test past its time limit. The test page lays nothing out and no
// test reads those styles (the editor's class names are still set), so the theme is not mounted here.
import { StyleModule } from "style-mod";

StyleModule.mount = () => {};
