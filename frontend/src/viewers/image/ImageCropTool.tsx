// The crop draft on the stage: react-image-crop over the image at its natural size, in percent of the
// image, turned back into whole pixels of the natural image before the editor hears of it.

import ReactCrop, { type PercentCrop } from "react-image-crop";
import "react-image-crop/dist/ReactCrop.css";
import { cropToPercent, percentToCrop } from "./cropMath";
import type { CropRect } from "./imageEdit";
import type { Size } from "./viewMath";

/** The smallest crop, in pixels on the screen. */
export const MIN_CROP_ON_SCREEN = 24;

export type ImageCropToolProps = {
  src: string;
  imageSize: Size;
  crop: CropRect;
  aspect: number | null;
  filter: string;
  onImageLoad?(): void;
  onChange(crop: CropRect): void;
};

export function ImageCropTool({
  src,
  imageSize,
  crop,
  aspect,
  filter,
  onImageLoad,
  onChange,
}: ImageCropToolProps) {
  return (
    <ReactCrop
      crop={cropToPercent(crop, imageSize)}
      aspect={aspect ?? undefined}
      keepSelection
      minWidth={MIN_CROP_ON_SCREEN}
      minHeight={MIN_CROP_ON_SCREEN}
      ruleOfThirds
      className="ql-image-crop"
      onChange={(_px, percent: PercentCrop) => onChange(percentToCrop(percent, imageSize))}
    >
      <img
        src={src}
        crossOrigin="anonymous"
        alt=""
        draggable={false}
        onLoad={onImageLoad}
        style={{
          display: "block",
          width: imageSize.width,
          height: imageSize.height,
          maxWidth: "none",
          filter,
        }}
      />
    </ReactCrop>
  );
}
