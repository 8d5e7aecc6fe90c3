// Set up before every test file.
import { configure } from "@testing-library/dom";
import { StyleModule } from "style-mod";

// The code editor puts its theme into a style element when its first view mounts, and the test page
// parses and checks each of the theme's declarations: most of a second, once in every test file, under
// load enough to push that file's first test past its time limit. The test page lays nothing out and no
// test reads those styles (the editor's class names are still set), so the theme is not mounted here.
StyleModule.mount = () => {};

// Testing Library's waits (findBy…, waitFor) give up after one second by default, which a busy machine
// reaches with sound code; as with the test limit, only a hang should reach this one.
configure({ asyncUtilTimeout: 30000 });
