// placeholder until the reporting library lands
