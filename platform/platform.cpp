// keeps the archive non-empty until the first platform layer lands
